#pragma once

class QScrollArea;

namespace quillmar::uikit {

// A resizable scroll area sizes its content from the content's height for its width only when
// the area itself resizes; text that rewraps later (a language, a value, a font) would leave the
// content squeezed below what it needs. This makes the area follow every relayout of its content.
void followContentHeight(QScrollArea& area);

}  // namespace quillmar::uikit
