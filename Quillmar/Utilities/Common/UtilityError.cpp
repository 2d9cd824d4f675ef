/*
 * Turns a caught exception into a report value, taking name, code and shown text from a
 * UtilityError and deriving them from the dynamic type for others.
 */
#include "Quillmar/Utilities/Common/UtilityError.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace quillmar::utilities {
namespace {

std::string unqualifiedTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter; on failure the
    // mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // Keeps what follows the last "::", so std::out_of_range is reported as "out_of_range".
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

}  // namespace

UtilityErrorReport UtilityErrorReport::of(const std::exception& error) {
    if (const auto* utility = dynamic_cast<const UtilityError*>(&error))
        return {utility->what(), utility->typeName(), utility->code(), utility->shownText()};
    long code = 0;
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) code = system->code().value();
    return {error.what(), unqualifiedTypeName(error), code};
}

}  // namespace quillmar::utilities
