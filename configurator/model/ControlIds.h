#pragma once

// Control ids of the main window (form 102). In the Qt form each shown control's object
// name is "id" followed by its number, e.g. "id1017"; the hidden ones are no widgets, their
// values are kept in HiddenFields.
namespace ctl {
constexpr int ok = 1;                  // command of Enter (no control)
constexpr int exit = 2;                // command of Escape and the close box (no control)
constexpr int cellSize = 1004;         // hidden edit
constexpr int write = 1006;
constexpr int read = 1009;
constexpr int addressUpDown = 1011;
constexpr int address = 1012;
constexpr int asciiRadio = 1014;       // hidden radio pair 1014/1015: rtuMode
constexpr int rtuRadio = 1015;
constexpr int speed = 1017;
constexpr int parity = 1019;
constexpr int stop = 1021;
constexpr int port = 1023;
constexpr int progress = 1024;
constexpr int open = 1025;
constexpr int save = 1026;
constexpr int registerList = 1027;
constexpr int fileName = 1028;
constexpr int protocol = 1029;
constexpr int check = 1030;
constexpr int asduAddressSize = 1031;
constexpr int ioaSize = 1032;
constexpr int cotSize = 1033;
constexpr int asduType = 1034;
constexpr int cellSizeUpDown = 1036;   // hidden
constexpr int threeWire = 1037;        // hidden radio pair 1037/1038: wiringChoice
constexpr int fourWire = 1038;
constexpr int speed2 = 1039;           // hidden second line
constexpr int e5Fc0 = 1041;
constexpr int e5Fc11 = 1042;           // hidden
constexpr int e5Fc9 = 1043;
constexpr int syncClock = 1044;        // command without a control
constexpr int returnAsdu = 1045;       // hidden
constexpr int voltageRatioA = 1046;    // hidden ratio edits 1046..1051
constexpr int voltageRatioB = 1047;
constexpr int voltageRatioC = 1048;
constexpr int currentRatioA = 1049;
constexpr int currentRatioB = 1050;
constexpr int currentRatioC = 1051;
constexpr int parity2 = 1052;
constexpr int stop2 = 1054;
constexpr int protocol2 = 1055;
constexpr int address2 = 1057;
constexpr int address2UpDown = 1058;
constexpr int focusAddress = 1060;     // command without a control
constexpr int line2Group = 1061;
constexpr int voltageRatioLabel = 1062;
constexpr int currentRatioLabel = 1063;
constexpr int versionLabel = 1064;
constexpr int checksumLabel = 1071;
} // namespace ctl
