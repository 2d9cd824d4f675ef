#pragma once

#include <QApplication>
#include <functional>

namespace quillmar::shell {

// The app's QApplication. A request to quit from outside the app's own menus (the session
// ending, the platform asking) is handed to the quit guard instead of ending the event loop
// at once; the guard ends it itself, with QCoreApplication::exit, once the hardware is back.
class QuillmarApplication : public QApplication {
    Q_OBJECT

public:
    QuillmarApplication(int& argc, char** argv);

    void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }

protected:
    bool event(QEvent* event) override;

private:
    std::function<void()> quitHandler_;
};

}  // namespace quillmar::shell
