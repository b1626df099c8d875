#pragma once

#include <string>

namespace tallwick {

// Renames from to to without ever replacing an existing to. Returns 0 or
// the errno of the failure (EEXIST when to exists). Works on file systems
// without an atomic no-replace rename, and changes the letter case of a
// name on case-insensitive ones, where the old and the new name are the
// same entry.
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace tallwick
