#pragma once

#include <QStringList>
#include <vector>

// The items of the main window's drop-down lists, by control id (see ControlIds.h).
namespace form_items {
// Ids of all drop-down lists of the main window.
const std::vector<int>& selectorIds();
// Items of list `controlId`; empty for an id that is not a drop-down list.
QStringList items(int controlId);
} // namespace form_items
