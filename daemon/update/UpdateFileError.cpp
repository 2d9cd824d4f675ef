/*
 * Pairs each error number with its domain, which callers must check first: 4 is EINTR in the POSIX
 * domain but noSuchFile in the file domain.
 */
#include "daemon/update/UpdateFileError.h"

namespace quillmar::update {

UpdateFileError UpdateFileError::posix(int errorNumber, std::string description) {
    return {Domain::posix, errorNumber, std::move(description)};
}

UpdateFileError UpdateFileError::file(FileCode code, std::string description) {
    return {Domain::file, code, std::move(description)};
}

UpdateFileError UpdateFileError::process(std::string description) {
    return {Domain::process, 0, std::move(description)};
}

}  // namespace quillmar::update
