#pragma once

#include <string>
#include <vector>

// The benchmark results as one Markdown table: each row a measure of the application, its
// baseline measured in the same run, the ratio and the goal it is held to.
class ResultTable {
public:
    struct Row {
        std::string measure;
        std::string application;  // the application's figure, with its unit
        std::string baseline;     // the baseline's figure, "-" for absolute goals
        double value = 0;         // the ratio, or the absolute figure the goal is about
        std::string valueText;    // how value is shown
        std::string goalText;
        bool met = false;
    };

    void add(Row row) { rows_.push_back(std::move(row)); }
    bool allMet() const;
    std::string markdown() const;

    static std::string fixed(double value, int decimals);

private:
    std::vector<Row> rows_;
};
