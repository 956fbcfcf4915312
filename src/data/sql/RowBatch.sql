SET NOCOUNT ON
SET XACT_ABORT ON
DECLARE @FieldNames VARCHAR(MAX), @RowCount INT, @Row INT, @At INT, @Comma INT, @Length INT, @FieldName VARCHAR(MAX)
SELECT @FieldNames = :FieldNames, @RowCount = :RowCount, @Row = 0, @At = 1
BEGIN TRY
    WHILE @Row < @RowCount
    BEGIN
        SET @Comma = CHARINDEX(',', @FieldNames, @At)
        SET @Length = CAST(SUBSTRING(@FieldNames, @At, @Comma - @At) AS INT)
        SET @FieldName = SUBSTRING(@FieldNames, @Comma + 1, @Length)
        /* each row */
        SELECT @At = @Comma + 1 + @Length, @Row = @Row + 1
    END
END TRY
BEGIN CATCH
    IF @@TRANCOUNT > 0 ROLLBACK
    SELECT @Row AS RowsDone;
    THROW;
END CATCH
SELECT @Row AS RowsDone
