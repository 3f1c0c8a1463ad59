// 32 threads call a mix of exported functions over several simulated keys for a few seconds:
// every call must come back with a well-formed document, and the session gate must never let
// two sessions be open at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../simulator/SimulatorControl.h"
#include "VeyraKeyManagerCore.h"

namespace {

using namespace std::chrono_literals;

// A strict JSON well-formedness check for the writer's compact ASCII output.
class JsonChecker {
public:
    // Only a view is kept, so the text must outlive the checker; workers copy each answer into a
    // std::string first.
    explicit JsonChecker(std::string_view text) : text_(text) {}

    // Accepts only if a single value uses up the whole text, so trailing bytes, even the space in
    // "[] ", fail.
    bool Valid() {
        if (!Value()) return false;
        return pos_ == text_.size();
    }

private:
    // The first character chooses the kind of value; anything unmatched is tried as a number.
    bool Value() {
        if (pos_ >= text_.size()) return false;
        switch (text_[pos_]) {
            case '{':
                return Container('}', true);
            case '[':
                return Container(']', false);
            case '"':
                return String();
            case 't':
                return Literal("true");
            case 'f':
                return Literal("false");
            case 'n':
                return Literal("null");
            default:
                return Number();
        }
    }
    // Handles objects and arrays alike; for objects each value must follow a string key and ':'.
    // An empty container is accepted at once. After ',' a value must follow, so "[1,]" fails.
    bool Container(char close, bool object) {
        ++pos_;
        if (Peek(close)) return ++pos_, true;
        for (;;) {
            // ++pos_ skips the ':' and is always nonzero afterwards, so it only advances inside
            // the && chain.
            if (object && !(String() && Peek(':') && ++pos_)) return false;
            if (!Value()) return false;
            if (Peek(close)) return ++pos_, true;
            if (!Peek(',')) return false;
            ++pos_;
        }
    }
    bool String() {
        if (!Peek('"')) return false;
        for (++pos_; pos_ < text_.size(); ++pos_) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') return ++pos_, true;
            if (c < 0x20 || c > 0x7E) return false;
            if (c == '\\') {
                if (++pos_ >= text_.size()) return false;
                const char kind = text_[pos_];
                if (kind == 'u') {
                    // Requires the four digits plus at least one more character for the closing
                    // quote.
                    if (pos_ + 4 >= text_.size()) return false;
                    for (int i = 1; i <= 4; ++i) {
                        if (!std::strchr("0123456789ABCDEF", text_[pos_ + i])) return false;
                    }
                    // Skips the digits; the loop's ++pos_ then steps past the last one.
                    pos_ += 4;
                } else if (!std::strchr("btnfr\\", kind)) {
                    return false;
                }
            }
        }
        // The text ended before a closing quote.
        return false;
    }
    // Only an optional minus followed by digits, with no fraction or exponent, which covers the
    // integers the documents carry, such as -32768.
    bool Number() {
        const std::size_t start = pos_;
        if (Peek('-')) ++pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        // A lone "-" fails because its last character is the minus sign.
        return pos_ > start && text_[pos_ - 1] != '-';
    }
    bool Literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    std::string_view text_;
    std::size_t pos_ = 0;
};

const char* const kKeys[] = {"sim://stress-key-40", "sim://stress-key-41", "sim://stress-key-42",
                             "sim://stress-key-43"};

void AddKeys() {
    for (const char* path : kKeys) {
        vksim_key_config config;
        vksim_key_config_init(&config, path);
        // Each key touches itself after 5 ms, so touch calls finish well inside their 2000 ms
        // wait.
        config.auto_touch_ms = 5;
        // Only key 41 has a PIN and the credential, so the PIN and credential calls target it.
        if (std::strcmp(path, "sim://stress-key-41") == 0) config.pin = "1234";
        if (std::strcmp(path, "sim://stress-key-43") == 0)
            config.manufacturer = "Corvalith";  // probed, no marker
        ASSERT_EQ(vksim_add_key(&config), 0);
    }
    static const unsigned char credentialId[] = {0xC0, 0xDE};
    static const unsigned char userId[] = {0xAB};
    const vksim_credential credential{"example.com", "Example",     credentialId, sizeof credentialId,
                                      userId,        sizeof userId, "bob",        "Bob"};
    ASSERT_EQ(vksim_add_credential("sim://stress-key-41", &credential), 0);
}

// One call chosen by choice; returns the answer and the shape it must have.
struct Answer {
    // Owned by the caller, which must free it with veyrakey_core_free_string.
    char* text;
    char first;  // '[' for the device lists, '{' otherwise
};

// A key is drawn on every call, even when the case ignores it, so each call uses one random draw.
// The PINs are fresh copies each time because the core may wipe them. Changing 1234 to 1234 keeps
// key 41's PIN, so later calls still pass.
Answer Call(int choice, std::mt19937& random) {
    const char* key = kKeys[random() % std::size(kKeys)];
    char pin[8];
    std::strcpy(pin, "1234");
    char otherPin[8];
    std::strcpy(otherPin, "1234");
    switch (choice) {
        case 0:
            return {veyrakey_core_enumerate_devices(), '['};
        case 1:
            return {veyrakey_core_enumerate_manifest(), '['};
        case 2:
            return {veyrakey_core_get_retry_count(key), '{'};
        case 3:
            return {veyrakey_core_verify_touch(key, 2000), '{'};
        case 4:
            return {veyrakey_core_get_credential_overview("sim://stress-key-41", pin), '{'};
        case 5:
            return {veyrakey_core_get_credentials("sim://stress-key-41", "example.com", pin), '{'};
        case 6:
            return {veyrakey_core_get_all_credentials("sim://stress-key-41", "example.com\nexample.com", pin),
                    '{'};
        case 7:
            return {
                veyrakey_core_rename_credential("sim://stress-key-41", "C0DE", "AB", "bob", "Bob \"B\"", pin),
                '{'};
        case 8:
            return {veyrakey_core_change_pin("sim://stress-key-41", pin, otherPin), '{'};
        case 9:
            // Cases 9 to 11 produce refused-argument fallbacks: a NULL path, an odd-length id and
            // a NULL rpId.
            return {veyrakey_core_get_retry_count(nullptr), '{'};
        case 10:
            return {veyrakey_core_delete_credential(key, "C0D", pin), '{'};
        default:
            return {veyrakey_core_get_credentials(key, nullptr, pin), '{'};
    }
}

// The samples fail, in order, for a missing value, a trailing comma, an unclosed object, lowercase
// hex, a raw byte 0x80, a trailing space and a lone minus.
TEST(ExportsStressTest, CheckerTellsWellFormedDocumentsFromBrokenOnes) {
    EXPECT_TRUE(JsonChecker(R"({"Ok":true,"A":[{"B":null},-1,"\u00E9\n"],"C":[]})").Valid());
    for (const char* broken :
         {R"({"Ok":})", "[1,]", R"({"a":1)", R"(["\u00e9"])", "[\"\x80\"]", "[] ", "-"}) {
        EXPECT_FALSE(JsonChecker(broken).Valid()) << broken;
    }
}

TEST(ExportsStressTest, ThirtyTwoThreadsFinishWithWellFormedAnswersAndOneSessionAtATime) {
    vksim_reset_all();
    AddKeys();
    // The library must be loaded before the workers start.
    ASSERT_EQ(veyrakey_core_initialize(VEYRAKEY_SIM_DIR), 0);

    std::atomic<bool> stopMonitor{false};
    std::atomic<int> mostOpen{0};
    // Samples the number of open devices every 200 µs and keeps the highest seen; a value above 1
    // means two sessions overlapped.
    std::thread monitor([&] {
        while (!stopMonitor.load()) {
            const int open = vksim_open_devices();
            if (open > mostOpen.load()) mostOpen.store(open);
            std::this_thread::sleep_for(200us);
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + 3s;
    std::atomic<int> calls{0};
    std::vector<std::future<std::vector<std::string>>> workers;
    for (int t = 0; t < 32; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            // A distinct, repeatable seed per thread: thread 0 gets 1, thread 1 gets 7920.
            std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
            std::vector<std::string> problems;
            while (std::chrono::steady_clock::now() < deadline) {
                // The modulus of 12 reaches every case of Call, including the default.
                const int choice = static_cast<int>(random() % 12);
                const Answer answer = Call(choice, random);
                calls.fetch_add(1);
                if (answer.text == nullptr) {
                    problems.push_back("NULL answer for call " + std::to_string(choice));
                    continue;
                }
                // The answer is copied and freed before checking, so it is released even when it
                // is malformed.
                const std::string text(answer.text);
                veyrakey_core_free_string(answer.text);
                if (text.empty() || text[0] != answer.first || !JsonChecker(text).Valid()) {
                    problems.push_back("call " + std::to_string(choice) + ": " + text);
                }
                // Every non-list answer must start with the result header.
                if (answer.first == '{' && text.rfind(R"({"Ok":)", 0) != 0) {
                    problems.push_back("call " + std::to_string(choice) +
                                       " without a result header: " + text);
                }
            }
            // Problems are returned through the future and reported on the main thread after the
            // run.
            return problems;
        }));
    }

    bool finished = true;
    for (auto& worker : workers) {
        // Workers are waited for one after another, up to 120 s each.
        if (worker.wait_for(120s) != std::future_status::ready) finished = false;
    }
    stopMonitor.store(true);
    monitor.join();
    if (!finished) {
        ADD_FAILURE() << "calls still running two minutes after the last one started: deadlock";
        // _Exit skips destructors. A std::async future's destructor blocks until its thread
        // finishes, so a normal return would hang on the stuck workers.
        std::_Exit(1);  // the stuck threads cannot be joined
    }
    // get is called only after every worker has finished.
    for (auto& worker : workers) {
        for (const std::string& problem : worker.get()) ADD_FAILURE() << problem;
    }
    EXPECT_LE(mostOpen.load(), 1) << "two sessions were open at once";
    // Every session was closed once the calls ended.
    EXPECT_EQ(vksim_open_devices(), 0);
    // More than 32 calls means the threads made more than one call each on average.
    EXPECT_GT(calls.load(), 32);
    RecordProperty("calls", calls.load());
}

}  // namespace
