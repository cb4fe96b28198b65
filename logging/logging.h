// System logging: the facility and priority names of syslogd and logger.
#pragma once

struct syslog_code {
    char name[9];
    unsigned char value;
};
// In lookup order: the first entry with a value names it.
extern const syslog_code priority_names[12];
extern const syslog_code facility_names[22]; // values are the codes shifted left by 3

// The name of the first entry of the table with the value, or none.
const char *syslog_code_name(const syslog_code *table, unsigned count, unsigned value);
