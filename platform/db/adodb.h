#pragma once
// Workbook query layer: connection, queries and data source over an in-memory SQLite engine.
