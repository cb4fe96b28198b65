// The shared utility library: one header per family, one line each.
#pragma once
#include "common/diag.h"      // diagnostics, die paths, x-wrappers, I/O and string helpers
#include "common/str_list.h"  // singly linked list of data pointers
#include "common/opts.h"      // parse_opts and its globals
#include "common/numbers.h"   // number, size, mode, escape and owner parsing; formatters
#include "common/process.h"   // /proc scanner, spawn and wait, daemonize, signal names
#include "common/dates.h"     // date texts of date and touch
#include "common/filetree.h"  // walk_tree, copy_file, remove_file, make_directory
#include "common/textio.h"    // line reader and output buffer of the text utilities
#include "common/socket.h"    // socket addresses, binding, connecting, address texts
#include "framework/applet.h" // applet table, usage, running other applets
