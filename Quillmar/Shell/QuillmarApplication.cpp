/*
 * Hands a Quit event to the handler and consumes it; until a handler is set, Qt's own handling
 * applies.
 */
#include "Quillmar/Shell/QuillmarApplication.h"

#include <QEvent>

namespace quillmar::shell {

QuillmarApplication::QuillmarApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QuillmarApplication::event(QEvent* event) {
    if (event->type() == QEvent::Quit && quitHandler_) {
        quitHandler_();
        return true;
    }
    return QApplication::event(event);
}

}  // namespace quillmar::shell
