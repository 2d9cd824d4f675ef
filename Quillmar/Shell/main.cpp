// Quillmar: the app. Everything it does starts in QuillmarAppMain.
#include "Quillmar/Shell/QuillmarAppMain.h"

int main(int argc, char** argv) {
    return quillmar::shell::QuillmarAppMain::run(argc, argv);
}
