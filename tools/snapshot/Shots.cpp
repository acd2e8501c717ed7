/*
 * Keeps one table of named picture groups, filled by file-scope Shots objects before main runs,
 * and renders every group into a folder when renderAll is called. Groups run in name order.
 */
#include "Shots.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <map>
#include <string>

namespace ostrel::snapshot {

namespace {

std::map<std::string, Render>& registry()
{
    // A function-local static is built on first use, so it exists before any file's Shots
    // constructor reaches it, whatever order the files initialise in.
    static std::map<std::string, Render> groups;
    return groups;
}

} // namespace

Shots::Shots(const char* name, Render render)
{
    // emplace keeps the first group under a name and drops a later one with the same name.
    registry().emplace(name, std::move(render));
}

bool renderAll(const QString& dir)
{
    bool ok = true;
    for (const auto& [name, render] : registry()) {
        // render(dir) is evaluated before ok, so one failed group never stops the rest from
        // rendering.
        ok = render(dir) && ok;
    }
    return ok;
}

bool write(const QPixmap& picture, const QString& path)
{
    const bool ok = picture.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

bool grab(QWidget* widget, const QString& path)
{
    widget->show();
    QApplication::processEvents();
    return write(widget->grab(), path);
}

} // namespace ostrel::snapshot
