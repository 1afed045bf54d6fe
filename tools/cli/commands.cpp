#include "commands.h"

// Each defined in commands/NAME.cpp.
extern const Command ReadCommand, WriteCommand, FillCommand, HexdumpCommand, DumpCommand,
    LoadCommand, VerifyCommand, RegsCommand, SymsCommand, PtypeCommand, GetCommand, SetCommand,
    WatchCommand, PortsCommand, ServeCommand;

// In the order --help lists them.
const Command *const COMMANDS[] = {
    &ReadCommand, &WriteCommand,  &FillCommand,  &HexdumpCommand, &DumpCommand,
    &LoadCommand, &VerifyCommand, &RegsCommand,  &SymsCommand,    &PtypeCommand,
    &GetCommand,  &SetCommand,    &WatchCommand, &PortsCommand,   &ServeCommand,
};
const std::size_t COMMAND_COUNT = sizeof COMMANDS / sizeof COMMANDS[0];
