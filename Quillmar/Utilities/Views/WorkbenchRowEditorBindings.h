#pragma once

#include <functional>

#include "Quillmar/Base/Published.h"
#include "Quillmar/UIKit/Binding.h"

namespace quillmar::utilities::views {

// A row editor's slider over a value the model publishes: it reads the value as it stands and
// writes through `write`.
inline uikit::Binding<double> publishedBinding(const base::Published<double>& value,
                                               std::function<void(double)> write) {
    return uikit::Binding<double>{[&value] { return value.value(); }, std::move(write)};
}

}  // namespace quillmar::utilities::views
