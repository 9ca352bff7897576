// Which file a path names, one notion for the tool and every companion command: two
// paths name the same file when they reach the same device and inode. A path whose
// file does not exist yet names the file that its last name would make in its folder,
// once symbolic links (dangling ones too) are followed to the path they name: two such
// paths are the same file when their folders are the same folder and the names equal.
#pragma once

#include <string>

// Whether a and b name one file: the same text, or the same file by the rule above.
bool SameFile(const std::string& a, const std::string& b);
