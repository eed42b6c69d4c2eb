#pragma once

#include <functional>

// A handler slot of a control or component, bound to one member function of the form.
// Plain C++ all the way, so an exception from the handler never crosses Qt's frames.
template <class... Args>
class TEvent {
public:
    template <class T>
    void Bind(T *object, void (T::*handler)(Args...))
    {
        fn_ = [object, handler](Args... args) { (object->*handler)(args...); };
    }
    explicit operator bool() const { return bool(fn_); }
    void operator()(Args... args) const
    {
        if (fn_)
            fn_(args...);
    }

private:
    std::function<void(Args...)> fn_;
};
