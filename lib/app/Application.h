#pragma once

#include "Reports.h"

#include <memory>

class QApplication;

// The application object of a program with a window: the event loop, and the default report
// shown as a modal box.
class TApplication : public TReports {
public:
    TApplication(int &argc, char **argv);
    ~TApplication();

    int Run();

    // Reports show as modal boxes from now on (the constructor does this).
    static void ShowReportsAsBoxes();

private:
    std::unique_ptr<QApplication> qt_;
};
