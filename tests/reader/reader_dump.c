/* reader_dump.c -- a database's records as JSON lines, through the reader's C interface
 *
 *   reader_dump [--encoding NAME] [--filter PATH] DATABASE
 *
 * One object per record, keyed by the unique column names, each value its
 * display text or null: the same bytes as qadump's JSON lines, so that its
 * saved outputs can be compared.  Damage is named on standard error and
 * makes the exit status 3; a failure makes it 1.
 */
#include <stdio.h>
#include <string.h>

#include "qareader.h"

static const char kHex[] = "0123456789abcdef";

/* A key escapes only quotes, backslashes and control characters (as \u00XX). */
static void PutKey(const char* name) {
    putchar('"');
    for (; *name != '\0'; ++name) {
        unsigned char byte = (unsigned char)*name;
        if (byte == '"' || byte == '\\') {
            putchar('\\');
            putchar(byte);
        } else if (byte < 0x20) {
            printf("\\u00%c%c", kHex[byte >> 4], kHex[byte & 15]);
        } else {
            putchar(byte);
        }
    }
    fputs("\":", stdout);
}

static void PutString(const char* text, size_t length) {
    size_t i;
    putchar('"');
    for (i = 0; i < length; ++i) {
        unsigned char byte = (unsigned char)text[i];
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            putchar(byte);
            continue;
        }
        putchar('\\');
        switch (byte) {
            case '"': putchar('"'); break;
            case '\\': putchar('\\'); break;
            case '\n': putchar('n'); break;
            case '\r': putchar('r'); break;
            case '\t': putchar('t'); break;
            case '\b': putchar('b'); break;
            case '\f': putchar('f'); break;
            default: printf("u00%c%c", kHex[byte >> 4], kHex[byte & 15]);
        }
    }
    putchar('"');
}

int main(int argc, char** argv) {
    qareader_options options;
    qareader_database* database = NULL;
    qareader_error error;
    const char* path = NULL;
    int i, status, fields, kind, damaged = 0;

    qareader_options_init(&options);
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--encoding") == 0 && i + 1 < argc) {
            options.encoding = argv[++i];
        } else if (strcmp(argv[i], "--filter") == 0 && i + 1 < argc) {
            options.filter_path = argv[++i];
        } else {
            path = argv[i];
        }
    }
    if (path == NULL) {
        fputs("usage: reader_dump [--encoding NAME] [--filter PATH] DATABASE\n", stderr);
        return 2;
    }
    status = qareader_open_path(path, &options, &database, &error);
    if (status != QAREADER_OK) {
        fprintf(stderr, "reader_dump: %s: %s\n", path, error.message);
        return 1;
    }
    fields = qareader_field_count(database);
    while ((status = qareader_next(database)) == QAREADER_OK) {
        putchar('{');
        for (i = 0; i < fields; ++i) {
            size_t length = 0;
            const char* text = qareader_value_display(database, i, &length);
            if (i > 0) putchar(',');
            PutKey(qareader_field_column_name(database, i));
            if (text == NULL) {
                fputs("null", stdout);
            } else {
                PutString(text, length);
            }
        }
        fputs("}\n", stdout);
    }
    if (status != QAREADER_END) {
        fprintf(stderr, "reader_dump: %s: %s\n", path, qareader_error_message(database));
        qareader_close(database);
        return 1;
    }
    for (kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
        if (qareader_damage_count(database, kind) == 0) continue;
        fprintf(stderr, "reader_dump: %s: %s (first at record %llu)\n", path,
                qareader_damage_text(kind),
                (unsigned long long)qareader_damage_first_record(database, kind));
        damaged = 1;
    }
    qareader_close(database);
    return damaged ? 3 : 0;
}
