// Moving a column row up or down.
#include "untColumnMoves.h"

#include "untDataModule.h"

int FocusedPosition(TdmData& ADm)
{
    if (!ADm.QryMetaData->Active() || ADm.QryMetaData->RecNo() < 0)
        return 0;
    return ADm.QryMetaDataFieldPos->AsInteger();
}

void MoveColumn(TdmData& ADm, TMoveDirection ADirection, const TColumnMoveWindow& AWindow)
{
    const int Position = FocusedPosition(ADm);
    TQuery* const Swap = ADirection == TMoveDirection::Up ? ADm.qry_FieldPosUp : ADm.qry_FieldPosDown;
    // Every marker of the batch is bound by position and has a parameter of its
    // own, hence one value given four times.
    for (const char* Name : {"ViewID1", "ViewID2", "ViewID3", "ViewID4"})
        Swap->ParamByName(QLatin1String(Name)).SetValue(AWindow.SelectedView());
    // Kept on purpose: the parameters are spelled FiledPos, as the move
    // batches name them.
    for (const char* Name : {"FiledPos1", "FiledPos2", "FiledPos3", "FiledPos4"})
        Swap->ParamByName(QLatin1String(Name)).SetValue(Position);
    Swap->ExecSQL();
    {
        // The grid and editors follow the reload and the located row once.
        TControlsDisabled Still(ADm.QryMetaData);
        AWindow.ReloadColumns();
        // The moved row keeps the focus; with no row at its new position (a gap
        // below it) the first row stays focused.
        ADm.QryMetaData->Locate(QStringLiteral("FieldPos"), Position + int(ADirection));
    }
    AWindow.UpdateMoveButtons();
}
