// How a dialog shows a message or asks a yes/no question: message boxes by default; tests and
// the screenshots put recorders in their place so nothing waits for a click.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace ovag::ui {

struct DialogMessages {
    std::function<void(const std::string&)> show;
    std::function<bool(const std::string&)> confirm;  // Yes and No; true for Yes

    // Message boxes over `parent`.
    static DialogMessages boxes(QWidget* parent);
};

// The title of every message box of the tool.
inline constexpr const char* kMessageTitle = "OVAgGoogle";
// A window's title: what it is, then the tool's name, so that a window among the host's
// says where it comes from.
inline std::string toolTitle(const std::string& caption) {
    return caption + " - " + kMessageTitle;
}

}  // namespace ovag::ui
