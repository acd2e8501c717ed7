#include "screens/AttachmentFiles.h"

#include "platform/Directories.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace ostrel::AttachmentFiles {

QString directory()
{
    return platform::Directories::temporary() + u"/attachments"_s;
}

void clear()
{
    QDir folder(directory());
    if (folder.exists()) {
        folder.removeRecursively();
    }
}

} // namespace ostrel::AttachmentFiles
