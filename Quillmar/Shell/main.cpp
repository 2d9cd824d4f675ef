// Quillmar: the app. Everything it does starts in QuillmarAppMain.
#include "Quillmar/Shell/QuillmarAppMain.h"
#include "platform/core/ProcessEnvironment.h"

int main(int argc, char** argv) {
    // Installed set-group-ID: before Qt reads a plug-in path or the app a host root from it.
    quillmar::platform::ProcessEnvironment::dropUntrustedVariables("Quillmar");
    return quillmar::shell::QuillmarAppMain::run(argc, argv);
}
