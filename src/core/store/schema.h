#pragma once

#include <QString>

#include <span>

namespace zumbex::store {

class Connection;

struct ColumnDef
{
    const char *name;
    const char *type; // declared type as SQLite stores it
    int width; // characters kept for text columns; 0 = no limit
    bool added; // appended to an older table that lacks it
    const char *constraint = ""; // e.g. "NOT NULL"
};

struct IndexDef
{
    const char *name;
    const char *column; // the indexed columns, comma-separated
    bool unique = true;
};

struct TableDef
{
    const char *name;
    std::span<const ColumnDef> columns; // in the order a new database has them
    std::span<const ColumnDef> additions; // the added columns, in the order they are appended
    std::span<const IndexDef> indexes = {}; // created on an older table that lacks them
};

// The tables of the data store.
std::span<const TableDef> tables();
const TableDef *findTable(QStringView name);
const ColumnDef *findColumn(const TableDef &table, QStringView column);

// Creates missing tables, appends missing columns and indexes; an up-to-date
// file is left untouched. Runs in one transaction.
void ensureSchema(Connection &connection);

} // namespace zumbex::store
