#pragma once

#include <QString>

namespace ostrel {

// The temporary folder that opened attachments are written into, decrypted: "attachments" in the
// app's private temporary folder. Only one opened attachment lies there at a time, and only while
// the vault is unlocked.
namespace AttachmentFiles {

// The folder's path (not created here).
QString directory();

// Deletes the folder with everything in it. Never fails: a missing folder is fine.
void clear();

} // namespace AttachmentFiles

} // namespace ostrel
