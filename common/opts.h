// parse_opts: the option-string language shared by the applets.
//
// parse_opts(argc, argv, "ab:c", &b_arg) returns a mask with bit i for the
// i-th option of the string (then long-only options); opt_rules states
// relations between options and bounds on the remaining arguments. Any
// violation ends in the applet's usage message. Bit 31 flags a non-fatal
// conflict, so at most 31 options get a slot.
#pragma once
#include <cstdint>
#include <getopt.h>

extern const char *opt_rules;
extern const struct option *long_opts;
extern uint32_t last_opt_mask;
extern const struct option no_long_opts[];

constexpr uint32_t OPT_CONFLICT = 0x80000000u;
constexpr int OPT_MAX_SLOTS = 31;

uint32_t parse_opts(int argc, char **argv, const char *optstr, ...);

// Resets opt_rules and long_opts: at every applet start.
void reset_opt_globals();
