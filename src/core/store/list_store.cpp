/*
 * Waits for save() and check_now() to answer by running a local event loop.
 */
#include "core/store/list_store.h"

#include <QEventLoop>

#include <optional>

ListStore::SaveResult ListStore::save_and_wait()
{
    std::optional<SaveResult> answer;
    QEventLoop loop;
    save([&](SaveResult result) {
        answer = std::move(result);
        loop.quit();
    });
    // An answer given inside save() came before exec(), which its quit() would not end.
    if (!answer)
        loop.exec();
    return std::move(*answer);
}

void ListStore::check_and_wait()
{
    bool done = false;
    QEventLoop loop;
    check_now([&] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}
