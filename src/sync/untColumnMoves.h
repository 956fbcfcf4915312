// "Up" and "Down" of the column grid: the focused column row exchanges its
// position with its neighbour's through the swap batch, and the focus follows
// it. The window is reached through the hooks of TColumnMoveWindow.
#pragma once

#include <QVariant>
#include <functional>

class TdmData;

enum class TMoveDirection { Up = -1, Down = 1 };

struct TColumnMoveWindow
{
    // The view selector's value.
    std::function<QVariant()> SelectedView;
    // The window's ReloadColumns and UpdateMoveButtons.
    std::function<void()> ReloadColumns;
    std::function<void()> UpdateMoveButtons;
};

// The FieldPos of the focused column row (the current row of QryMetaData); 0
// when there is none.
int FocusedPosition(TdmData& ADm);

// Moves the focused column row one place. A failure ends the move at the failing
// step and is thrown: the rows are then not reloaded and the focus stays.
void MoveColumn(TdmData& ADm, TMoveDirection ADirection, const TColumnMoveWindow& AWindow);
