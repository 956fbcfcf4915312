-- A view procedure that takes its time, as one over a large table does.
CREATE PROCEDURE Slow_View
AS
WAITFOR DELAY '00:00:03'
SELECT 1 AS OrderID, 'Chair' AS Item
GO
