DECLARE @TempPos INT
SELECT @TempPos = max(FieldPos) + 1 FROM MetaData_Columns WHERE ViewID = :ViewID1
UPDATE MetaData_Columns SET FieldPos = @TempPos WHERE ViewID = :ViewID2 AND FieldPos = :FiledPos1
UPDATE MetaData_Columns SET FieldPos = :FiledPos2 WHERE ViewID = :ViewID3 AND FieldPos = :FiledPos3 - 1
UPDATE MetaData_Columns SET FieldPos = :FiledPos4 - 1 WHERE ViewID = :ViewID4 AND FieldPos = @TempPos
