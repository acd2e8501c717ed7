// The library headers nearly every source includes, parsed once per build instead of once per
// source. Only headers of Qt, QCoro and the standard library belong here: a project header
// would make every source rebuild when it changes. A target built without one of these
// libraries cannot use the precompiled form and reads this file as it stands, hence the guards.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#if __has_include(<qcoro/qcorotask.h>)
#include <qcoro/qcorotask.h>
#endif

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#endif

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
