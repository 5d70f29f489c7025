// record_generator.cpp -- names, addresses, amounts, dates and notes for generated records
#include "record_generator.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace qagen {

namespace {

// Makes up plausible stored values for records, one per field of the description. The constructor
// sorts each field into a content class by its kind and the words in its name, and converts the
// word tables to the database's code page once. Next then walks the fields in order, leaves some
// empty, has Fill append a value of the field's class to the others, and finally trims the record
// to fit a block. One random sequence feeds these draws, so adding, dropping or reordering a draw
// changes what follows for the same seed.
constexpr uint32_t kEmptyChances = 15;  // one value in 15 is left empty (never the first field)
// In bytes of the code page, and inclusive: AppendNote draws a target from 0 to 300.
constexpr uint32_t kLongestNote = 300;

// Words of the tables, UTF-8; the accented letters are all in code page 437.
constexpr std::string_view kFirstNames[] = {
    "Anna",   "Peter",  "Mary",   "John",     "Linda",  "Robert",  "Susan",   "Michael",
    "Karen",  "David",  "José",   "François", "Jürgen", "Zoë",     "Renée",   "Agnès",
    "Björn",  "Gaël",   "Noël",   "Inés",     "Héctor", "Léa",     "Thérèse", "Åsa",
    "Cécile", "Hélène", "Jérôme", "Ramón",    "Iñigo",  "Günther", "Jörg",    "Ursula",
    "Marco",  "Giulia", "Ingrid", "Lars",     "Ömer",   "Chloé",   "Raphaël", "Mónica",
};
// The plain ASCII entries of this table and of kFirstNames also build e-mail addresses, so each
// table should keep some.
constexpr std::string_view kLastNames[] = {
    "Smith",     "Johnson",   "Müller",  "Schäfer", "Dupré",     "Lefèvre", "Núñez",     "García",
    "Martínez",  "Björk",     "Öztürk",  "Åberg",   "Gómez",     "Peña",    "Jäger",     "Brontë",
    "Fernández", "Castañeda", "Weiß",    "Ibáñez",  "Hernández", "O'Brien", "MacDonald", "Nguyen",
    "Kowalski",  "Rossi",     "Bianchi", "Dubois",  "Lambert",   "Fischer", "Wagner",    "Becker",
    "Hoffmann",  "Andersson", "Nilsson", "Löfgren", "Thibault",  "Ström",   "Brown",     "Taylor",
};
constexpr std::string_view kCompanies[] = {
    "Acme Tools",      "Dupré & Fils",      "Müller GmbH",         "Nordic Timber AB",
    "Café Central",    "García Hermanos",   "Blue Ridge Supply",   "Bäckerei Kühn",
    "Peña Imports",    "Oakwood Furniture", "Pacific Freight",     "Lindqvist & Co",
    "Les Délices",     "Smith Hardware",    "Atlas Office Supply", "Brasserie Lefèvre",
    "Göteborg Marine", "Zürich Präzision",  "Harbor View Hotel",   "Ibáñez Textiles",
};
constexpr std::string_view kStreets[] = {
    "Main Street",   "Oak Avenue",  "Rue de l'Église", "Königstraße",        "Calle Mayor",
    "Bahnhofstraße", "Elm Road",    "Via Roma",        "Gränsvägen",         "Rue Saint-Honoré",
    "High Street",   "Mühlenweg",   "Plaza de España", "Boulevard Voltaire", "Church Lane",
    "Schloßallee",   "Maple Drive", "Avenida Córdoba", "Kirkegårdsvej",      "Rue des Écoles",
};
constexpr std::string_view kCities[] = {
    "Zürich", "München",  "Köln",        "Genève",     "Montréal",  "Málaga",  "Besançon",
    "Malmö",  "Århus",    "Córdoba",     "Düsseldorf", "Québec",    "Orléans", "Göteborg",
    "Lübeck", "Nürnberg", "Springfield", "Portland",   "Boston",    "Denver",  "London",
    "Dublin", "Lyon",     "Madrid",      "Sevilla",    "Linköping", "Bogotá",  "Mérida",
};
constexpr std::string_view kRegions[] = {
    "CA",       "NY",        "TX",    "WA",     "OR",      "MA",       "Bayern",
    "Québec",   "Andalucía", "Skåne", "Zürich", "Ontario", "Provence", "Baden-Württemberg",
    "Jämtland", "Bretagne",
};
constexpr std::string_view kCountries[] = {
    "USA",     "Canada",     "France", "Deutschland", "España",  "Sverige",
    "Schweiz", "Österreich", "México", "Italia",      "Ireland", "United Kingdom",
};
constexpr std::string_view kProducts[] = {
    "Oak desk",          "Filing cabinet",      "Desk lamp",
    "Café au lait mugs", "Ink cartridge",       "Paper, 500 sheets",
    "Stapler",           "Swivel chair",        "Bookshelf",
    "Label printer",     "Floppy disks (10)",   "Typewriter ribbon",
    "Fax paper roll",    "Dot-matrix printer",  "Modem 2400 baud",
    "Pâte à modeler",    "Crème brûlée dishes", "Ledger book",
    "Rubber stamps",     "Extension cord",
};
constexpr std::string_view kStatuses[] = {
    "Open", "Paid", "Shipped", "Pending", "Cancelled", "On hold", "Returned", "Invoiced",
};
constexpr std::string_view kWords[] = {
    "the",       "order",     "customer",    "called", "about",     "delivery", "next",
    "week",      "invoice",   "sent",        "café",   "reçu",      "déjà",     "naïve",
    "über",      "señor",     "façade",      "garçon", "crème",     "résumé",   "entrée",
    "fiancée",   "jalapeño",  "smörgåsbord", "piñata", "noël",      "please",   "confirm",
    "price",     "discount",  "paid",        "cash",   "cheque",    "by",       "phone",
    "letter",    "meeting",   "Monday",      "Friday", "warehouse", "shipment", "late",
    "damaged",   "replaced",  "free",        "of",     "charge",    "prefers",  "morning",
    "calls",     "address",   "changed",     "new",    "contract",  "signed",   "sample",
    "catalogue", "requested", "and",         "to",     "for",       "with",     "Müller",
    "Zürich",    "Genève",    "année",       "Straße", "für",       "Åland",
};
constexpr std::string_view kDomains[] = {
    "example.com", "example.org", "mail.example.net", "post.example.de", "courrier.example.fr",
};

// Plain substring search, so "zip" is found in "zipcode" as well. ContentOf passes a lowercased
// name, and the words given here must be lowercase too.
bool Contains(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

// True when `word` stands alone among the name's ASCII letters and digits.
bool HasWord(std::string_view text, std::initializer_list<std::string_view> words) {
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    for (std::string_view word : words) {
        // Resumes one byte after a failed match, so a later occurrence still counts: in "page age"
        // the first "age" has a 'p' before it and is refused, the second stands alone and is
        // accepted. Bytes outside a-z and 0-9, accented letters included, act as word boundaries.
        for (size_t at = text.find(word); at != std::string_view::npos;
             at = text.find(word, at + 1)) {
            size_t end = at + word.size();
            if ((at == 0 || !is_letter(text[at - 1])) &&
                (end == text.size() || !is_letter(text[end]))) {
                return true;
            }
        }
    }
    return false;
}

bool IsAscii(std::string_view text) {
    // Where char is signed the bytes of a UTF-8 accented letter are negative, where it is unsigned
    // they are above 0x7F; the two bounds refuse them either way.
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0 && c < 0x7F; });
}

// Converts a table once, so that drawing a word later needs no conversion and cannot fail. Words
// the code page has no form for are dropped, which means the table's length, and with it the words
// a seed leads to, can differ between code pages.
template <size_t N>
std::vector<std::string> Encoded(const std::string_view (&words)[N], Encoder& encoder,
                                 bool ascii_only = false) {
    std::vector<std::string> table;
    std::string encoded;
    std::string fault;
    for (std::string_view word : words) {
        if (ascii_only && !IsAscii(word)) continue;
        if (encoder.Encode(word, &encoded, &fault)) table.push_back(encoded);
    }
    // Keeps the table from being empty, so there is an entry to pick from.
    if (table.empty()) table.push_back("x");  // a code page without even these letters
    return table;
}

// Appends a number in decimal with zeros in front up to `width`: 42 with width 5 gives "00042". A
// longer number is not cut, so width 1 means no padding.
void AppendDigits(std::string* value, uint64_t number, int width) {
    // The largest 64-bit value has 20 digits, so 24 places are enough.
    char digits[24];
    int count = 0;
    // Collects the digits from the lowest up, to be appended in reverse. The body runs before the
    // test so that 0 yields one digit.
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    for (int pad = count; pad < width; ++pad) *value += '0';
    while (count > 0) *value += digits[--count];
}

// Takes a month from 1 to 12; other values would index outside the table. By the Gregorian rule
// 2000 is a leap year and 1900 is not.
int DaysIn(int month, int year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Keeps the record inside one block by shortening its longest values.
void FitRecordBlock(std::vector<std::string>* values) {
    // Counts the record's fixed part, one byte plus two for each value and two more, before the
    // values themselves: three values take 1 + 2 * 4 = 9 bytes.
    size_t size = 1 + 2 * (values->size() + 1);
    for (const std::string& value : *values) size += value.size();
    // Each pass shortens the longest value, which is not empty while the
    // record is too large (the table alone always fits), so the loop ends.
    while (size > qabuild::kMaxPayloadSize) {
        std::string& longest = *std::max_element(
            values->begin(), values->end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        // Takes off no more than the excess. If the record is 400 bytes too large and the longest
        // value has 300, that value becomes empty and the next pass takes the other 100 from the
        // value that is then longest.
        size_t cut = std::min(longest.size(), size - qabuild::kMaxPayloadSize);
        longest.resize(longest.size() - cut);
        size -= cut;
    }
}

}  // namespace

// The SplitMix64 step: the state advances by a fixed odd constant, and the shifts and
// multiplications scramble a copy of it, so even neighbouring seeds give unrelated numbers. The
// arithmetic is meant to wrap around. Changing a constant or shift changes the generated records
// of every seed.
uint64_t Random::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// The kind decides first, since a date or money field needs a value in its stored form whatever
// its name says. For text the name is tested against word lists from top to bottom and the first
// hit wins, so the order of the tests matters.
RecordGenerator::Content RecordGenerator::ContentOf(const FieldSpec& field) {
    std::string name;
    // Uses the name as the description writes it, not the stored one, so matching does not depend
    // on the code page. Only A to Z are lowered.
    for (char c : field.written)
        name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    switch (field.kind) {
        case FieldKind::kNumber:
            if (Contains(name, {"qty", "quantity", "count", "units", "pieces"})) {
                return Content::kQuantity;
            }
            // Matched as a separate word, because "age" is also part of names such as "Page" or
            // "Average".
            if (HasWord(name, {"age"})) return Content::kAge;
            if (Contains(name, {"percent", "rate", "discount", "%", "tax"}))
                return Content::kPercent;
            return Content::kNumber;
        case FieldKind::kMoney: return Content::kAmount;
        case FieldKind::kDate:
            return Contains(name, {"birth", "born", "dob"}) ? Content::kBirthDate : Content::kDate;
        case FieldKind::kTime: return Content::kTime;
        case FieldKind::kText:
        case FieldKind::kWholeText: break;
    }
    if (Contains(name, {"note", "comment", "remark", "memo", "description", "instruction"})) {
        return Content::kNote;
    }
    // Stands before the street test, so "Email address" gets an e-mail address and not a street.
    if (Contains(name, {"email", "e-mail"})) return Content::kEmail;
    if (Contains(name, {"phone", "fax", "mobile"}) || HasWord(name, {"tel", "cell"})) {
        return Content::kPhone;
    }
    if (Contains(name, {"zip", "postal", "postcode"}) || HasWord(name, {"plz"})) {
        return Content::kPostalCode;
    }
    if (Contains(name, {"street", "address", "addr"})) return Content::kStreet;
    if (Contains(name, {"city", "town"})) return Content::kCity;
    if (Contains(name, {"state", "province", "region", "county"})) return Content::kRegion;
    if (Contains(name, {"country"})) return Content::kCountry;
    // Tested ahead of the general "name" below, so "Company name" becomes a company; the first and
    // last name tests come early for the same reason.
    if (Contains(name, {"company", "firm", "business", "organi", "employer"})) {
        return Content::kCompany;
    }
    if (Contains(name, {"product", "item", "article"})) return Content::kProduct;
    if (Contains(name, {"status"})) return Content::kStatus;
    if (Contains(name, {"first", "given", "forename"})) return Content::kFirstName;
    if (Contains(name, {"last", "surname", "family"})) return Content::kLastName;
    if (Contains(name, {"name", "contact", "customer", "client", "person"})) {
        return Content::kFullName;
    }
    // The short words "id" and "no" must stand alone, or "Width" and "Notice" would count as
    // codes. "Order no" is already caught by "order".
    if (Contains(name, {"code", "invoice", "order", "sku", "ref"}) || HasWord(name, {"id", "no"})) {
        return Content::kCode;
    }
    // Without a telling name, a text that is never split gets a longer note and ordinary text one
    // to three words.
    return field.kind == FieldKind::kWholeText ? Content::kNote : Content::kWords;
}

// The setting holds the number of money decimals plus one, hence the subtraction: 3 stored means 2
// decimals. The cap of 4 keeps amounts short when the setting allows many more.
RecordGenerator::RecordGenerator(const Description& description, uint64_t seed,
                                 Encoder& encoder)
    : description_(description),
      random_(seed),
      money_decimals_(std::min(description.settings.stored_money_decimals - 1, 4)),
      first_names_(Encoded(kFirstNames, encoder)),
      last_names_(Encoded(kLastNames, encoder)),
      companies_(Encoded(kCompanies, encoder)),
      streets_(Encoded(kStreets, encoder)),
      cities_(Encoded(kCities, encoder)),
      regions_(Encoded(kRegions, encoder)),
      countries_(Encoded(kCountries, encoder)),
      products_(Encoded(kProducts, encoder)),
      statuses_(Encoded(kStatuses, encoder)),
      words_(Encoded(kWords, encoder)),
      ascii_first_names_(Encoded(kFirstNames, encoder, true)),
      ascii_last_names_(Encoded(kLastNames, encoder, true)),
      domains_(Encoded(kDomains, encoder)) {
    // Leaves contents_ parallel to the description's fields; Next and Fill use one index for both.
    for (const FieldSpec& field : description.fields) contents_.push_back(ContentOf(field));
}

// Replaces the contents of `values` with a new record, so a caller can pass the same vector again.
// The strings are cleared here because Fill and its helpers only append.
void RecordGenerator::Next(std::vector<std::string>* values) {
    values->resize(contents_.size());
    for (size_t field = 0; field < contents_.size(); ++field) {
        std::string& value = (*values)[field];
        value.clear();
        // The test on the field number comes first, so the first field takes no draw for
        // emptiness.
        if (field > 0 && random_.OneIn(kEmptyChances)) continue;
        Fill(field, &value);
    }
    // Has to come last, as the record's size is known only when the values are filled in.
    FitRecordBlock(values);
}

// Writes the stored form, with '.' as the mark whatever decimal mark the settings choose. Zero or
// fewer decimals leave out the mark as well; otherwise each decimal is drawn separately, so
// trailing zeros such as "12.50" occur.
void RecordGenerator::AppendDecimal(std::string* value, uint32_t whole, int decimals) {
    AppendDigits(value, whole, 1);
    if (decimals <= 0) return;
    *value += '.';
    for (int place = 0; place < decimals; ++place)
        *value += static_cast<char>('0' + random_.Below(10));
}

// Strings words together until a randomly drawn length is reached, then cuts back. The value must
// come in empty, since its size is compared with that length; a drawn length of 0 leaves the note
// empty.
void RecordGenerator::AppendNote(std::string* value) {
    uint32_t length = random_.Below(kLongestNote + 1);
    bool sentence_start = true;
    while (value->size() < length) {
        std::string word = Pick(words_);
        // Only a to z are raised; a word beginning with an accented letter keeps it, as its byte
        // depends on the code page.
        if (sentence_start && word[0] >= 'a' && word[0] <= 'z')
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        if (!value->empty()) *value += ' ';
        *value += word;
        // About one word in eight ends a sentence; the next word then starts with a capital.
        sentence_start = random_.OneIn(8);
        if (sentence_start) *value += '.';
    }
    // Cut back to the last whole word that fits.
    if (value->size() > length) {
        // A blank exactly at `length` counts, since resizing to it leaves just `length` bytes.
        // With a length of 10, "The order about" is cut at the blank at index 9 to "The order".
        // When the first word alone is too long there is no blank and the note ends up empty.
        size_t blank = value->rfind(' ', length);
        value->resize(blank == std::string::npos ? 0 : blank);
    }
}

// Appends one value in the form the database stores, not the form it is shown in. Each case makes
// its draws in separate statements or loop steps, which fixes their order and keeps the result the
// same for a given seed.
void RecordGenerator::Fill(size_t field, std::string* value) {
    const FieldSpec& declared = description_.fields[field];
    switch (contents_[field]) {
        case Content::kFullName:
            *value += Pick(first_names_);
            *value += ' ';
            *value += Pick(last_names_);
            break;
        case Content::kFirstName: *value += Pick(first_names_); break;
        case Content::kLastName: *value += Pick(last_names_); break;
        case Content::kCompany: *value += Pick(companies_); break;
        case Content::kStreet:
            AppendDigits(value, 1 + random_.Below(250), 1);
            *value += ' ';
            *value += Pick(streets_);
            break;
        case Content::kCity: *value += Pick(cities_); break;
        case Content::kRegion: *value += Pick(regions_); break;
        case Content::kCountry: *value += Pick(countries_); break;
        case Content::kPostalCode: AppendDigits(value, random_.Below(100000), 5); break;
        case Content::kPhone:
            // Half the numbers look like "(415) 555-0123", with both three-digit groups from 200
            // to 999; the others have a two-digit prefix from 30 to 49 and four pairs, like "+33
            // 01 42 07 99".
            if (random_.OneIn(2)) {
                *value += '(';
                AppendDigits(value, 200 + random_.Below(800), 3);
                *value += ") ";
                AppendDigits(value, 200 + random_.Below(800), 3);
                *value += '-';
                AppendDigits(value, random_.Below(10000), 4);
            } else {
                *value += '+';
                AppendDigits(value, 30 + random_.Below(20), 2);
                for (int group = 0; group < 4; ++group) {
                    *value += ' ';
                    AppendDigits(value, random_.Below(100), 2);
                }
            }
            break;
        case Content::kEmail:
            // Setting bit 0x20 turns an ASCII capital into its small letter and leaves small
            // letters alone. That holds only for ASCII, which is why the separate name tables are
            // used.
            for (char c : Pick(ascii_first_names_)) *value += static_cast<char>(c | 0x20);
            *value += '.';
            for (char c : Pick(ascii_last_names_)) {
                // Drops the apostrophe, so "O'Brien" becomes "obrien".
                if (c != '\'') *value += static_cast<char>(c | 0x20);
            }
            *value += '@';
            *value += Pick(domains_);
            break;
        case Content::kNote: AppendNote(value); break;
        case Content::kProduct: *value += Pick(products_); break;
        case Content::kStatus: *value += Pick(statuses_); break;
        case Content::kCode:
            *value += static_cast<char>('A' + random_.Below(26));
            *value += '-';
            AppendDigits(value, 10000 + random_.Below(90000), 5);
            break;
        case Content::kWords: {
            uint32_t count = 1 + random_.Below(3);
            for (uint32_t word = 0; word < count; ++word) {
                if (word > 0) *value += ' ';
                *value += Pick(words_);
            }
            break;
        }
        case Content::kQuantity: AppendDigits(value, 1 + random_.Below(250), 1); break;
        case Content::kAge: AppendDigits(value, 18 + random_.Below(73), 1); break;
        case Content::kPercent:
        case Content::kNumber: {
            // A field with free decimals gets 0 to 3 of them, drawn anew for each value; otherwise
            // the declared count is used.
            int decimals =
                declared.decimals == kFreeDecimals ? static_cast<int>(random_.Below(4)) : declared.decimals;
            // The upper bound is itself drawn: 10 times a power of 4, from 10 up to 10 * 16384 =
            // 163840. A draw of 3 gives 10 * 64 = 640 and so a number from 0 to 639. Small and
            // large numbers thus both turn up often, where a single wide range would give mostly
            // large ones. Percentages stay within 0 to 99.
            uint32_t whole = contents_[field] == Content::kPercent
                                 ? random_.Below(100)
                                 : random_.Below(10u * (1u << (2 * random_.Below(8))));
            // Percentages take no draw for the sign, because the test on the content class comes
            // first.
            if (contents_[field] == Content::kNumber && random_.OneIn(20)) *value += '-';
            AppendDecimal(value, whole, decimals);
            break;
        }
        case Content::kAmount: {
            if (random_.OneIn(30)) *value += '-';
            // The same spread as for numbers, with a highest bound of 10 * 1024 = 10240.
            uint32_t whole = random_.Below(10u * (1u << (2 * random_.Below(6))));
            AppendDecimal(value, whole, money_decimals_);
            break;
        }
        case Content::kBirthDate:
        case Content::kDate: {
            // Birth years run from 1925 to 2005, other dates from 1980 to 2025.
            int year = contents_[field] == Content::kBirthDate
                           ? 1925 + static_cast<int>(random_.Below(81))
                           : 1980 + static_cast<int>(random_.Below(46));
            int month = 1 + static_cast<int>(random_.Below(12));
            // Drawn after the year and month, whose length limits it, so 29 February appears only
            // in leap years.
            int day =
                1 + static_cast<int>(random_.Below(static_cast<uint32_t>(DaysIn(month, year))));
            AppendDigits(value, static_cast<uint64_t>(year), 4);
            *value += '/';
            AppendDigits(value, static_cast<uint64_t>(month), 2);
            *value += '/';
            AppendDigits(value, static_cast<uint64_t>(day), 2);
            break;
        }
        case Content::kTime: {
            // Nine times in ten the hour lies between 7 and 19, otherwise anywhere in the day.
            // Minutes are multiples of five, with the full hour made a little more frequent.
            uint32_t hour = random_.OneIn(10) ? random_.Below(24) : 7 + random_.Below(13);
            uint32_t minute = random_.OneIn(20) ? 0 : 5 * random_.Below(12);
            if (random_.OneIn(20)) {
                hour = 12;  // noon, which the 12-hour form marks
                minute = 0;
            }
            AppendDigits(value, hour, 2);
            *value += ':';
            AppendDigits(value, minute, 2);
            break;
        }
    }
}

}  // namespace qagen
