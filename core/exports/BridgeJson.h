#pragma once

#include <string>
#include <vector>

#include "exports/BridgeRecords.h"
#include "exports/JsonWriter.h"

namespace VeyraKeyManager::Exports {

// The JSON documents of the exported functions: one write handler per record, keys in
// declaration order, every key always written. Stateless; any thread may write at once.
class BridgeJson {
public:
    static std::string Write(const BridgeResult& value);
    static std::string Write(const CredentialOverviewResult& value);
    static std::string Write(const CredentialsResult& value);
    static std::string Write(const std::vector<DeviceRowDto>& rows);

    static void WriteRecord(JsonWriter& writer, const BridgeResult& value);
    static void WriteRecord(JsonWriter& writer, const CredentialOverviewResult& value);
    static void WriteRecord(JsonWriter& writer, const CredentialsResult& value);
    static void WriteRecord(JsonWriter& writer, const RelyingPartyDto& value);
    static void WriteRecord(JsonWriter& writer, const CredentialRowDto& value);
    static void WriteRecord(JsonWriter& writer, const DeviceRowDto& value);

    // An absent list is written null, an empty one [].
    template <class Row>
    static void WriteList(JsonWriter& writer, const std::optional<std::vector<Row>>& rows) {
        if (rows) {
            WriteRows(writer, *rows);
        } else {
            writer.Null();
        }
    }

    template <class Row>
    static void WriteRows(JsonWriter& writer, const std::vector<Row>& rows) {
        writer.BeginArray();
        for (const Row& row : rows) WriteRecord(writer, row);
        writer.EndArray();
    }

private:
    template <class Header>
    static void WriteHeader(JsonWriter& writer, const Header& value);
};

}  // namespace VeyraKeyManager::Exports
