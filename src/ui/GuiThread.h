// Runs a call on the GUI thread and waits for its result. The engine and the cloud client ask
// the user from a worker thread; widgets live on the GUI thread only, so every prompt is carried
// over there and the worker is blocked until the user has answered (the dialogs are modal).
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <type_traits>
#include <utility>

namespace ovag::ui {

template <typename F>
auto onGuiThread(F&& f) -> std::invoke_result_t<F> {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) return f();
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection);
    } else {
        R result{};
        QMetaObject::invokeMethod(
            app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

}  // namespace ovag::ui
