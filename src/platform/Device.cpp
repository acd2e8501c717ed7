/*
 * Returns the system's trimmed product name, or the kernel type when that is empty.
 */
#include "platform/Device.h"

#include <QSysInfo>

namespace ostrel::platform {

QString Device::model()
{
    const QString product = QSysInfo::prettyProductName().trimmed();
    return product.isEmpty() ? QSysInfo::kernelType() : product;
}

} // namespace ostrel::platform
