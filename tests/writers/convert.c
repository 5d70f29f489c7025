/* convert.c -- a database written in one call through the writer library's header, as C
 *
 *   qawriter_convert FORMAT VALUES DATABASE OUTPUT [TABLE]
 *
 * FORMAT is a qawriter_format_name, VALUES "display" or "typed", OUTPUT a
 * path or "-" for standard output.  Writes every record with
 * qawriter_write_database, then prints the warnings on standard error, one a
 * line.  The exit status is 0, or 1 with the writer's message.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "qawriter.h"

/* The format of a name ("csv"; "sql:mysql" is SQL of a dialect), or 0. */
static int FormatNamed(const char* name, int* dialect) {
    static const char* const dialects[] = {"sql:postgresql", "sql:sqlite", "sql:mysql"};
    int format;
    for (format = 0; format < 3; ++format) {
        if (strcmp(dialects[format], name) == 0) {
            *dialect = format;
            return QAWRITER_FORMAT_SQL;
        }
    }
    for (format = QAWRITER_FORMAT_TABLE; format <= QAWRITER_FORMAT_XLSX; ++format) {
        if (strcmp(qawriter_format_name(format), name) == 0) return format;
    }
    return 0;
}

int main(int argc, char** argv) {
    qareader_options reading;
    qawriter_options options;
    qareader_database* database = NULL;
    qawriter_writer* writer = NULL;
    qareader_error error;
    int status;
    int i;
    char version[32];
    int dialect = QAWRITER_DIALECT_POSTGRESQL;

    if (argc < 5 || argc > 6 || FormatNamed(argv[1], &dialect) == 0) {
        fprintf(stderr, "usage: qawriter_convert FORMAT display|typed DATABASE OUTPUT [TABLE]\n");
        return 2;
    }
    /* The library loaded is the one this header describes. */
    snprintf(version, sizeof version, "%d.%d.%d", QAWRITER_VERSION_MAJOR, QAWRITER_VERSION_MINOR,
             QAWRITER_VERSION_PATCH);
    if (strcmp(qawriter_version(), version) != 0) return 1;
    qawriter_options_init(&options);
    options.format = FormatNamed(argv[1], &dialect);
    options.dialect = dialect;
    options.values = strcmp(argv[2], "typed") == 0 ? QAWRITER_VALUES_TYPED : QAWRITER_VALUES_DISPLAY;
    options.table_name = argc == 6 ? argv[5] : "Records";
    options.title = argv[3];
    options.input_path = argv[3];
    qareader_options_init(&reading);
    reading.display_only = qawriter_options_need_typed(&options) ? 0 : 1;
    if (qareader_open_path(argv[3], &reading, &database, &error) != QAREADER_OK) {
        fprintf(stderr, "%s: %s\n", argv[3], error.message);
        return 1;
    }
    status = qawriter_new(&options, database, NULL, 0, &writer);
    /* SQL's types come from a first reading (a no-op for the other formats). */
    if (status == QAWRITER_OK) status = qawriter_plan_database(writer, database, 0, QAWRITER_ALL_RECORDS);
    if (status == QAWRITER_OK) {
        status = strcmp(argv[4], "-") == 0 ? qawriter_open_fd(writer, STDOUT_FILENO)
                                           : qawriter_open_path(writer, argv[4]);
    }
    if (status == QAWRITER_OK) status = qawriter_write_database(writer, database, 0, QAWRITER_ALL_RECORDS);
    if (status == QAWRITER_OK) status = qawriter_finish(writer);
    if (status != QAWRITER_OK) {
        fprintf(stderr, "%s: %s (%s)\n", argv[4], writer != NULL ? qawriter_error_message(writer) : "",
                qawriter_status_text(status));
    } else {
        for (i = 0; i < qawriter_warning_count(writer); ++i) {
            qawriter_warning warning;
            if (qawriter_warning_at(writer, i, &warning) == QAWRITER_OK) {
                fprintf(stderr, "%s\n", warning.text);
            }
        }
    }
    qawriter_free(writer);
    qareader_close(database);
    return status == QAWRITER_OK ? 0 : 1;
}
