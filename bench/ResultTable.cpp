/*
 * Renders the rows, in the order they were added, as a Markdown table and tells whether every row
 * met its goal.
 */
#include "ResultTable.h"

#include <cstdio>

// An empty table counts as met.
bool ResultTable::allMet() const {
    for (const Row& row : rows_)
        if (!row.met) return false;
    return true;
}

std::string ResultTable::fixed(double value, int decimals) {
    char text[64];
    // The decimal count comes from the argument: fixed(2.345, 1) gives "2.3".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string ResultTable::markdown() const {
    std::string out =
        "| measure | application | baseline | measured | goal | met |\n"
        "|---|---|---|---|---|---|\n";
    for (const Row& row : rows_) {
        out += "| " + row.measure + " | " + row.application + " | " + row.baseline + " | " + row.valueText +
               " | " + row.goalText + " | " + (row.met ? "yes" : "**no**") + " |\n";
    }
    return out;
}
