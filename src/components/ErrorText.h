#pragma once

#include <optional>

#include "ui/Text.h"

namespace ostrel {

class Busy;

// A failure or validation message in the error colour; takes no room without a message.
class ErrorText final : public ui::Text
{
    Q_OBJECT
public:
    explicit ErrorText(QWidget* parent = nullptr);

    void setError(const std::optional<QString>& error);
    // Shows what `busy` publishes as its error from now on.
    void follow(Busy* busy);
};

} // namespace ostrel
