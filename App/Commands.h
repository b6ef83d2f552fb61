#pragma once
// Commands read from the standard input of a headless client, one a line, so that a script can
// use the running client as a person would: send a message into a group, put the application in
// the background and bring it back, quit. Each command is carried out on the main thread and
// answered with one line "huxlo: ok <command>" (or "huxlo: error <why>") on standard output.
//
//   send <group id> <text>     the composer's send in that group's chat
//   background | foreground    the window hidden and shown again
//   tap <x> <y>                a click at that point of the screen (in points), as the window gives one
//   return                     the return key, for the text input that has the keyboard
//   screenshot <file>          the screen as it is now, written to a PNG file
//   quit                       the terminate step, then the end of the process (also at end of input)

namespace HuxloCommands {

// Starts reading the standard input on a thread of its own.
void startReadingStandardInput();

}  // namespace HuxloCommands
