// FTP reply codes by name: every reply the server sends takes its code from here.
#pragma once

namespace vemo {

inline constexpr int kReplyConnectionOpen = 125;  // data connection already open
inline constexpr int kReplyOpeningData = 150;     // about to open the data connection
inline constexpr int kReplyOk = 200;
inline constexpr int kReplySuperfluous = 202;
inline constexpr int kReplySystemStatus = 211;  // FEAT's list
inline constexpr int kReplyFileStatus = 213;
inline constexpr int kReplyHelp = 214;
inline constexpr int kReplySystemType = 215;
inline constexpr int kReplyGreeting = 220;
inline constexpr int kReplyGoodbye = 221;
inline constexpr int kReplyTransferOk = 226;
inline constexpr int kReplyPassiveMode = 227;
inline constexpr int kReplyExtendedPassiveMode = 229;
inline constexpr int kReplyLoggedIn = 230;
inline constexpr int kReplySecurityExchangeOk = 234;  // AUTH accepted: the handshake follows
inline constexpr int kReplyFileActionOk = 250;
inline constexpr int kReplyPathCreated = 257;
inline constexpr int kReplyNeedPassword = 331;
inline constexpr int kReplyRestartMarker = 350;
inline constexpr int kReplyClosing = 421;  // the server ends the session
inline constexpr int kReplyNoDataConnection = 425;
inline constexpr int kReplyTransferAborted = 426;
inline constexpr int kReplyTlsUnavailable = 431;  // no TLS context (no usable certificate)
inline constexpr int kReplyFileBusy = 450;
inline constexpr int kReplyLocalError = 451;
inline constexpr int kReplyUnknownCommand = 500;
inline constexpr int kReplyBadArgument = 501;
inline constexpr int kReplyBadSequence = 503;
inline constexpr int kReplyNotSupported = 504;
inline constexpr int kReplyNetworkProtocol = 522;     // an address family the server cannot use
inline constexpr int kReplyProtectionRequired = 521;  // data connection needs another PROT
inline constexpr int kReplyTlsDataRefused = 522;      // TLS data connection not accepted
inline constexpr int kReplyNotLoggedIn = 530;
inline constexpr int kReplyCommandProtectionDenied = 533;  // CCC: the control stays protected
inline constexpr int kReplyPolicyDenied = 534;
inline constexpr int kReplyProtLevelUnsupported = 536;
inline constexpr int kReplyFileUnavailable = 550;
inline constexpr int kReplyNoSuchFile = 551;
inline constexpr int kReplyRatioExceeded = 552;
inline constexpr int kReplyStorageExceeded = 552;  // a folder's quota
inline constexpr int kReplyNoWriteAccess = 553;
inline constexpr int kReplyBadRestart = 554;  // a restart offset the upload cannot take

}  // namespace vemo
