#pragma once

// `tarvik-dat build FILE.json --out FILE.dat`: the arguments after "build".
// Exit status: 0 written, 1 the JSON is refused or a file cannot be read or written, 2 wrong usage.
int buildCommand(int argc, char** argv);
