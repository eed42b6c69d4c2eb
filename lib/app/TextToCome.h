#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

// A text that is still to come, such as a host name being looked up. Copies share it. It is
// filled once, on the window's thread, which then runs whatever waits for it. Meanwhile it may
// carry a stand-in (the name an earlier lookup gave) for whoever cannot wait.
class TTextToCome {
public:
    TTextToCome() : s_(std::make_shared<State>()) {}
    static TTextToCome Now(const QString &text)
    {
        TTextToCome t;
        t.s_->text = text;
        t.s_->ready = true;
        return t;
    }

    bool Ready() const { return s_->ready; }
    const QString &Text() const { return s_->text; }
    bool SameAs(const TTextToCome &other) const { return s_ == other.s_; }

    // The text once it has come, else the stand-in.
    const QString &TextOrStandIn() const { return s_->ready ? s_->text : s_->standIn; }
    void SetStandIn(const QString &text) { s_->standIn = text; }

    void Fill(const QString &text)
    {
        if (s_->ready)
            return;
        s_->text = text;
        s_->ready = true;
        auto waiting = std::move(s_->waiting);
        for (auto &f : waiting)
            f();
    }
    // Runs f once the text is there: at once when it already is.
    void WhenReady(std::function<void()> f) const
    {
        if (s_->ready)
            f();
        else
            s_->waiting.push_back(std::move(f));
    }

private:
    struct State {
        QString text;
        QString standIn;
        bool ready = false;
        std::vector<std::function<void()>> waiting;
    };
    std::shared_ptr<State> s_;
};
