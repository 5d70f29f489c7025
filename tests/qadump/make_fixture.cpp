// make_fixture.cpp -- writes a small database for qadump's end-to-end tests
//
// make_fixture DESCRIPTION OUT reads a description, one statement a line:
//   newer                      the newer layout (the older one otherwise)
//   settings KEY=VALUE ...     stored settings bytes: currency, placement,
//                              space, decimals (stored, plus one), convention,
//                              time, date (currency: a character, or \xNN)
//   field KIND NAME            KIND text, wholetext, number (free decimals),
//                              numberP (P places, 0 to 7), groupedP (P places,
//                              grouped), money, groupedmoney, date or time;
//                              NAME is the rest of the line, maybe empty,
//                              with \\ and \xNN escapes
//   fields N KIND PREFIX       N fields of KIND named PREFIX1 ... PREFIXN
//   record V|V|...             stored values; \| \\ and \xNN escapes
//   repeat N V|V|...           N records; "#" in a value becomes 1, 2, ... N
//   claim L|L|...              the records that follow are damaged: their value
//                              offset tables claim these lengths (signed, repeated
//                              over the fields) whatever their values hold;
//                              "claim" alone ends that
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "database_builder.h"

namespace {

// The values of a record line, split at unescaped '|' (or, with `split`
// false, the one text), with \| \\ and \xNN escapes undone.
std::vector<std::string> SplitValues(const std::string& text, bool split = true) {
    std::vector<std::string> values(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '|' && split) {
            values.emplace_back();
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'x' && i + 3 < text.size()) {
            values.back() += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (c == '\\' && i + 1 < text.size()) {
            values.back() += text[++i];
        } else {
            values.back() += c;
        }
    }
    return values;
}

std::string Numbered(const std::string& value, int number) {
    std::string out;
    for (char c : value) out += c == '#' ? std::to_string(number) : std::string(1, c);
    return out;
}

bool Fail(const std::string& text) {
    std::cerr << "make_fixture: " << text << "\n";
    return false;
}

// The descriptor of a field KIND; false for a kind not known.
bool DescriptorOf(const std::string& kind, qabuild::Descriptor* descriptor) {
    auto places = [&](const char* prefix) {
        const size_t length = std::strlen(prefix);
        if (kind.size() != length + 1 || kind.compare(0, length, prefix) != 0) return -1;
        const char digit = kind[length];
        return digit >= '0' && digit <= '7' ? digit - '0' : -1;
    };
    if (kind == "text") {
        *descriptor = qabuild::TextField();
    } else if (kind == "wholetext") {
        *descriptor = qabuild::WholeTextField();
    } else if (kind == "number") {
        *descriptor = qabuild::NumericField(qabuild::kSubtypeFreeDecimals);
    } else if (places("number") == 0) {
        *descriptor = qabuild::NumericField(qabuild::kSubtypeNoDecimals);
    } else if (places("number") > 0) {
        *descriptor = qabuild::NumericField(qabuild::DecimalsSubtype(places("number"), false));
    } else if (places("grouped") >= 0) {
        *descriptor = qabuild::NumericField(qabuild::DecimalsSubtype(places("grouped"), true));
    } else if (kind == "money") {
        *descriptor = qabuild::NumericField(qabuild::kSubtypeMoney);
    } else if (kind == "groupedmoney") {
        *descriptor = qabuild::NumericField(qabuild::kSubtypeGroupedMoney);
    } else if (kind == "date") {
        *descriptor = qabuild::NumericField(qabuild::kSubtypeDate);
    } else if (kind == "time") {
        *descriptor = qabuild::NumericField(qabuild::kSubtypeTime);
    } else {
        return false;
    }
    return true;
}

// What a description holds: a database, and per record the lengths its
// value offset table claims (none: those of its values).
struct Description {
    qabuild::DatabaseSpec contents;
    std::vector<std::vector<int>> claims;
};

bool Describe(std::istream& in, Description* description) {
    qabuild::DatabaseSpec* contents = &description->contents;
    std::vector<int> claim;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string statement;
        words >> statement;
        if (statement.empty() || statement[0] == '#') continue;
        if (statement == "newer") {
            contents->newer_layout = true;
        } else if (statement == "settings") {
            std::string setting;
            while (words >> setting) {
                size_t equals = setting.find('=');
                if (equals == std::string::npos) return Fail("bad setting " + setting);
                std::string key = setting.substr(0, equals);
                std::string value = setting.substr(equals + 1);
                uint8_t byte = 0;
                if (key != "currency") {
                    byte = static_cast<uint8_t>(std::stoi(value));
                } else if (value.size() == 4 && value.compare(0, 2, "\\x") == 0) {
                    byte = static_cast<uint8_t>(std::stoi(value.substr(2), nullptr, 16));
                } else {
                    byte = static_cast<uint8_t>(value[0]);
                }
                qabuild::Settings& s = contents->settings;
                if (key == "currency")
                    s.currency_char = byte;
                else if (key == "placement")
                    s.currency_placement = byte;
                else if (key == "space")
                    s.currency_space = byte;
                else if (key == "decimals")
                    s.stored_money_decimals = byte;
                else if (key == "convention")
                    s.decimal_convention = byte;
                else if (key == "time")
                    s.time_format = byte;
                else if (key == "date")
                    s.date_format = byte;
                else
                    return Fail("unknown setting " + key);
            }
        } else if (statement == "field" || statement == "fields") {
            int count = 1;
            if (statement == "fields") words >> count;
            std::string kind;
            words >> kind;
            std::string name;
            std::getline(words, name);
            if (!name.empty() && name[0] == ' ') name.erase(0, 1);
            name = SplitValues(name, false)[0];
            qabuild::Descriptor descriptor;
            if (!DescriptorOf(kind, &descriptor)) return Fail("unknown kind " + kind);
            for (int number = 1; number <= count; ++number) {
                contents->fields.push_back(descriptor);
                contents->names.push_back(statement == "fields" ? name + std::to_string(number)
                                                                : name);
            }
        } else if (statement == "record" || statement == "repeat") {
            int count = 1;
            if (statement == "repeat") words >> count;
            std::string rest;
            std::getline(words, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            std::vector<std::string> values = SplitValues(rest);
            for (int number = 1; number <= count; ++number) {
                std::vector<std::string> record;
                record.reserve(values.size());
                for (const std::string& value : values) {
                    record.push_back(statement == "repeat" ? Numbered(value, number) : value);
                }
                contents->records.push_back(record);
                description->claims.push_back(claim);
            }
        } else if (statement == "claim") {
            std::string rest;
            std::getline(words, rest);
            claim.clear();
            for (const std::string& length : SplitValues(rest)) {
                if (!length.empty()) claim.push_back(std::stoi(length));
            }
        } else {
            return Fail("unknown statement " + statement);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_fixture DESCRIPTION OUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    Description description;
    if (!in || !Describe(in, &description)) return 1;
    const qabuild::DatabaseSpec& contents = description.contents;
    qabuild::DatabaseBuilder builder;
    builder.AddVersion(contents.newer_layout ? 4 : 3);
    if (contents.newer_layout) {
        builder.AddNewerNames(contents.names);
    } else {
        builder.AddOlderNames(contents.names);
    }
    builder.AddDescriptors(contents.fields, contents.newer_layout ? 32 : 30);
    builder.AddSettings(contents.settings);
    for (size_t i = 0; i < contents.records.size(); ++i) {
        builder.AddBlock(0, 1,
                         qabuild::DatabaseWriter::ClaimingRecordPayload(contents.records[i],
                                                                        description.claims[i]));
    }
    builder.End();
    std::vector<uint8_t> bytes = builder.Take();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
