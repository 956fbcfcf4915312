SET @tsql = :tsql
BEGIN TRY
    EXEC sp_describe_first_result_set @tsql = @tsql
END TRY
BEGIN CATCH
    SELECT ERROR_NUMBER() AS error_number, ERROR_MESSAGE() AS error_message
END CATCH
