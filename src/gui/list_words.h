#pragma once

#include "core/store/list_store.h"

#include <QString>

// What the window says of the list in use, made from its state.
namespace list_words {

// The status bar's permanent label, and its tooltip.
QString label(const ListStore::State &state);
QString label_detail(const ListStore::State &state);
// Others' changes came in by themselves, or with a save.
QString changed_elsewhere(const ListStore::State &state, int conflicts);
QString merged(const ListStore::State &state, int conflicts);
// The box once a list is found written with another key.
QString other_key_warning(const ListStore::State &state);
// A change of the list's state, for the status line; "" for none.
QString state_change(const ListStore::State &state, ListStore::Change change, const QString &why);

} // namespace list_words
