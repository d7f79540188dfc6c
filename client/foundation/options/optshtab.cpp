// Option tables and their lookup: the name table (binding order: the first
// row a word abbreviates wins), the definition table, the id index of the
// lookup object and the language table. The tables are constant data; the
// lookup object only references their rows and never copies or changes them.

#include "optshtab.h"

#include "optparse.h"
#include "pktsd.h"
#include "procopts.h"
#include "vdmem.h"
#include "vdrc.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// Rows: name, minimum abbreviation, id, server may set it.
const OptNameEntry optNameTable[] = {
    {"ADMINPROMPTNL", 6, 121, 0},
    {"ALL", 2, 401, 0},
    {"ALLOWWILDCARDCH", 15, 437, 0},
    {"ARCHIVESERVER", 8, 123, 0},
    {"ARCHMC", 5, 402, 0},
    {"AUTOMOUNT", 5, 124, 0},
    {"BACKUPEVENTLOG", 7, 130, 0},
    {"BACKUPREGISTRY", 7, 131, 0},
    {"BACKUPSERVER", 7, 132, 0},
    {"BOOKS", 5, 133, 1},
    {"CHANGINGRETRIES", 3, 141, 1},
    {"CHECKTHRESHOLDS", 3, 142, 0},
    {"CLIENTUSE", 6, 143, 0},
    {"COMMMETHOD", 5, 144, 0},
    {"COMMRESTARTDURATION", 12, 145, 0},
    {"COMMRESTARTINTERVAL", 12, 146, 0},
    {"COMPORT", 5, 147, 0},
    {"COMPRESSALWAYS", 9, 148, 1},
    {"COMPRESSION", 9, 149, 1},
    {"CONFIRMBTWDATAVERB", 8, 150, 0},
    {"CONFIRMFILESIZE", 8, 151, 0},
    {"CPICBUFFERSIZE", 5, 152, 0},
    {"CPICMODENAME", 5, 153, 0},
    {"DATEFORMAT", 4, 161, 0},
    {"DEFAULTSERVER", 8, 162, 0},
    {"DELETEFILES", 3, 403, 0},
    {"DESCRIPTION", 3, 404, 0},
    {"DETAIL", 3, 405, 0},
    {"DIALMODE", 5, 165, 0},
    {"DIRMC", 4, 166, 1},
    {"DIRSONLY", 2, 406, 0},
    {"DOMAIN", 3, 167, 1},
    {"DOTDIRCHECK", 6, 168, 1},
    {"VLDCDEFAULTCOMMAND", 7, 169, 1},
    {"DTESPEED", 3, 170, 0},
    {"EDITOR", 2, 181, 0},
    {"ENDTXNWAIT", 7, 182, 0},
    {"ERRORLOGNAME", 9, 183, 0},
    {"ERRORLOGRETENTION", 9, 184, 0},
    {"ERRORPROG", 6, 185, 0},
    {"EVENTBACKUPDIR", 6, 195, 0},
    {"EVENTLOGGING", 6, 186, 0},
    {"EVENTRESTOREDIR", 6, 196, 0},
    {"EXCLUDE", 7, 187, 0},
    {"EXCLUDE.BACKUP", 9, 188, 0},
    {"EXCLUDE.DIR", 9, 189, 0},
    {"EXCLUDE.FILE", 9, 190, 0},
    {"EXCLUDE.FILE.BACKUP", 14, 191, 0},
    {"EXCLUDE.FILE.SPACEMGMT", 14, 192, 0},
    {"EXCLUDE.FS", 10, 193, 0},
    {"EXCLUDE.SPACEMGMT", 9, 194, 0},
    {"FASTQUERYBACKUP", 5, 436, 0},
    {"FILESONLY", 6, 407, 0},
    {"FILESPACE", 6, 201, 0},
    {"FILTERFS", 4, 202, 0},
    {"FOLLOWSYMBOLIC", 3, 203, 0},
    {"FROMDATE", 5, 408, 0},
    {"FROMNODE", 5, 409, 0},
    {"FROMOWNER", 5, 410, 0},
    {"FROMTIME", 5, 411, 0},
    {"FSTYPES", 6, 204, 0},
    {"GROUPS", 2, 211, 0},
    {"GUIFILESYSINFO", 4, 212, 0},
    {"GUITREEVIEWAFTERBACKUP", 8, 213, 0},
    {"HTTPPORT", 4, 433, 0},
    {"HTTPSPORT", 5, 434, 0},
    {"IFNEWER", 3, 412, 0},
    {"INACTIVE", 3, 413, 0},
    {"INCLEXCL", 5, 222, 1},
    {"INCLUDE", 7, 223, 0},
    {"INCLUDE.FILE", 9, 224, 0},
    {"INCRBYDATE", 4, 414, 0},
    {"IPXBUFFERSIZE", 4, 225, 0},
    {"IPXSERVERADDRESS", 5, 226, 0},
    {"IPXSOCKET", 5, 227, 0},
    {"KERNELMESSAGES", 4, 231, 0},
    {"LANADAPTER", 4, 241, 0},
    {"LANGUAGE", 4, 242, 0},
    {"LATEST", 3, 415, 0},
    {"LOGO", 4, 243, 0},
    {"LARGECOMMBUFFERS", 8, 244, 0},
    {"MACHINENAME", 4, 251, 0},
    {"MAILPROG", 4, 252, 0},
    {"MAKESPARSEFILE", 6, 253, 0},
    {"MATCHALLCHAR", 6, 254, 0},
    {"MATCHONECHAR", 6, 255, 0},
    {"MAXCMDRETRIES", 7, 256, 1},
    {"MAXRECALLDAEMONS", 7, 257, 0},
    {"MAXRECONCILEPROC", 7, 258, 0},
    {"MAXTHRESHOLDPROC", 4, 259, 0},
    {"MEMORYEFFICIENTBACKUP", 8, 264, 1},
    {"MIGFILEEXPIRATION", 4, 260, 0},
    {"MIGRATESERVER", 4, 261, 0},
    {"MINMIGFILESIZE", 4, 431, 0},
    {"MINRECALLDAEMONS", 4, 262, 0},
    {"MODEMTYPE", 6, 263, 0},
    {"NAMEDPIPENAME", 3, 271, 0},
    {"NETBIOSBUFFERSIZE", 8, 272, 0},
    {"NETBIOSNAME", 8, 273, 0},
    {"NETBIOSSERVERNAME", 8, 274, 0},
    {"NETBIOSTIMEOUT", 8, 275, 0},
    {"NFSTIMEOUT", 7, 282, 1},
    {"NODENAME", 3, 276, 0},
    {"NOPROMPT", 3, 416, 0},
    {"NOTRACE", 3, 417, 0},
    {"NUMBERFORMAT", 3, 277, 0},
    {"NWIGNORECOMPRESSBIT", 11, 281, 0},
    {"NWPWFILE", 5, 278, 0},
    {"NWUSER", 4, 279, 0},
    {"NWWAITONERROR", 3, 280, 0},
    {"OFF", 2, 418, 0},
    {"ON", 2, 419, 0},
    {"OPTIONFORMAT", 7, 291, 0},
    {"OPTFILE", 7, 292, 0},
    {"OVERLAPRECALL", 2, 432, 0},
    {"PARTNERLUNAME", 3, 301, 0},
    {"PASSWORD", 3, 302, 0},
    {"PASSWORDACCESS", 9, 303, 0},
    {"PASSWORDDIR", 11, 304, 0},
    {"PHONENUMBER", 6, 305, 0},
    {"PICK", 2, 420, 0},
    {"PITDATE", 4, 426, 0},
    {"PITTIME", 4, 427, 0},
    {"POSTNSCHEDULECMD", 5, 306, 1},
    {"POSTSCHEDULECMD", 5, 307, 1},
    {"PP", 2, 421, 0},
    {"PRENSCHEDULECMD", 4, 308, 1},
    {"PRESCHEDULECMD", 4, 309, 1},
    {"PRESERVEPATH", 6, 421, 0},
    {"PROCESSORUTILIZATION", 9, 310, 0},
    {"QUERYSCHEDPERIOD", 8, 321, 1},
    {"QUIET", 5, 322, 1},
    {"RECONCILEINTERVAL", 4, 331, 0},
    {"REGBACKUPDIR", 10, 332, 0},
    {"REGSAVEDIR", 8, 333, 0},
    {"REPLACE", 3, 334, 0},
    {"RESTOREMIGSTATE", 4, 335, 0},
    {"RETRYPERIOD", 6, 336, 1},
    {"REVOKEREMOTEACCESS", 6, 435, 0},
    {"RUNASSERVICE", 6, 337, 1},
    {"SCHEDCOMPLETEACTION", 8, 341, 0},
    {"SCHEDLOGNAME", 9, 342, 0},
    {"SCHEDLOGRETENTION", 9, 343, 0},
    {"SCHEDMODE", 8, 344, 1},
    {"SCHEDRUNS", 8, 345, 0},
    {"SCROLLLINES", 7, 346, 1},
    {"SCROLLPROMPT", 7, 347, 1},
    {"SERVERNAME", 2, 348, 0},
    {"SHMPORT", 4, 349, 0},
    {"SHMQUEUENAME", 4, 350, 0},
    {"SKIPNTPERMISSIONS", 7, 429, 0},
    {"SKIPNTSECURITYCRC", 7, 430, 0},
    {"SLIPDESTADDRESS", 5, 352, 0},
    {"SLIPHOSTADDRESS", 5, 353, 0},
    {"SLIPINTERFACE", 5, 354, 0},
    {"SLOWINCREMENTAL", 4, 355, 1},
    {"SUBDIR", 2, 356, 1},
    {"SYMBOLICDESTINATION", 3, 357, 0},
    {"TAPEPROMPT", 5, 361, 1},
    {"TCPBUFFSIZE", 4, 362, 0},
    {"TCPCLIENTADDRESS", 10, 363, 0},
    {"TCPCLIENTPORT", 10, 364, 0},
    {"TCPDEBUG", 4, 365, 0},
    {"TCPNODELAY", 4, 366, 0},
    {"TCPPORT", 4, 367, 0},
    {"TCPSERVERADDRESS", 4, 368, 0},
    {"TCPWINDOWSIZE", 4, 369, 0},
    {"TESTFLAGS", 2, 370, 0},
    {"TFLAGS", 2, 371, 0},
    {"TIMEFORMAT", 4, 372, 0},
    {"TODATE", 3, 423, 0},
    {"TOTIME", 3, 424, 0},
    {"TPNAME", 2, 373, 0},
    {"TRACEFILE", 7, 374, 0},
    {"TRACEFLAGS", 7, 375, 1},
    {"TRACEMAX", 6, 376, 1},
    {"TXNBYTELIMIT", 4, 377, 1},
    {"USELARGEBUFFERS", 6, 381, 0},
    {"USERS", 4, 382, 0},
    {"USEUNCNAMES", 6, 383, 0},
    {"VERBOSE", 2, 391, 1},
    {"VIEWERBUFFSIZE", 4, 392, 0},
    {"VIRTUALMOUNTPOINT", 8, 393, 0},
    {"VIRTUALNODENAME", 8, 395, 0},
    {"VIRTUALROOTUSER", 8, 394, 0},
    {"VOLINFORMATION", 3, 425, 0},
    {"USEUNICODEFILENAMES", 11, 428, 0},
    {"ZZZLASTENTRY", 3, 999, 0},
};
// The count includes the ZZZLASTENTRY row and both rows of id 421. new_OptLookup bounds its loop
// with it, while optFindIdByName relies on the last row's id to stop. New rows therefore belong in
// front of ZZZLASTENTRY: one placed behind it would be neither found by name nor indexed by id. A
// new row's position also matters for its neighbours, because an earlier row with a short minimum
// takes a word that a later row could also accept.
const size_t optNameTableRows = sizeof optNameTable / sizeof optNameTable[0];

// The field of OptionValues a row stores into, as offset + 1 (0: none).
#define VP(field) (static_cast<uint32_t>(offsetof(OptionValues, field)) + 1u)

// Rows: id, value place, data kind, buffer size, environments, client types,
// file kinds, value type, min, max, subtype, handler.
const OptDefEntry optDefTable[] = {
    {121, VP(adminPromptNl), DK_INT, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // ADMINPROMPTNL
    {401, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // ALL
    {437, VP(allowWildcardCh), DK_INT, 0, ENV_ANY, 0x40, 0, 1, 1, 2, 0, optStdHandler},  // ALLOWWILDCARDCH
    {123, VP(archiveServerName), DK_CHARS, 65, ENV_ANY, CLIENT_ANY, VALID_ANY, 3, 1, 64, 0, optStdHandler},  // ARCHIVESERVER
    {402, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // ARCHMC
    {124, 0, DK_NONE, 0, 0x10, 0x105, 3, 11, 0, 0, 0, optIgnoreHandler},  // AUTOMOUNT
    {130, VP(bBackupEventLog), DK_BOOL, 0, 0x40, 0x115, 5, 1, 1, 0, 0, optStdHandler},  // BACKUPEVENTLOG
    {131, VP(bBackupReg), DK_BOOL, 0, 0x40, 0x115, 5, 1, 1, 0, 0, optStdHandler},  // BACKUPREGISTRY
    {132, VP(backupServerName), DK_CHARS, 65, ENV_ANY, CLIENT_ANY, VALID_ANY, 3, 1, 64, 0, optStdHandler},  // BACKUPSERVER
    {133, VP(booksCmd), DK_CHARS, 1281, ENV_ANY, 0x3C, 7, 8, 0, 1280, 0, optStdHandler},  // BOOKS
    {141, VP(maxRetries), DK_INT, 0, ENV_ANY, 0x115, 3, 6, 0, 4, 0, optStdHandler},  // CHANGINGRETRIES
    {142, VP(checkThresholds), DK_INT, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 6, 1, 9999, 0, optStdHandler},  // CHECKTHRESHOLDS
    {143, VP(client_use), DK_CHARS, 1025, ENV_ANY, CLIENT_ANY, VALID_ANY, 3, 1, 1024, 0, optStdHandler},  // CLIENTUSE
    {144, VP(commMethod), DK_INT, 0, ENV_ANY, CLIENT_ANY, 3, 13, 0, 0, 0, optStdHandler},  // COMMMETHOD
    {145, VP(commRestartDuration), DK_U16, 0, ENV_ANY, CLIENT_ANY, 3, 6, 0, 9999, 0, optStdHandler},  // COMMRESTARTDURATION
    {146, VP(commRestartInterval), DK_U16, 0, ENV_ANY, CLIENT_ANY, 3, 6, 0, 65535, 0, optStdHandler},  // COMMRESTARTINTERVAL
    {147, VP(comPort), DK_U16, 0, 0x10000, CLIENT_ANY, 3, 6, 1, 10, 0, optStdHandler},  // COMPORT
    {148, VP(compressal), DK_BOOL, 0, ENV_ANY, 0x155, 5, 1, 1, 0, 0, optStdHandler},  // COMPRESSALWAYS
    {149, VP(compression), DK_BOOL, 0, ENV_ANY, 0x175, 3, 1, 1, 0, 0, optStdHandler},  // COMPRESSION
    {150, VP(confirmBtwDataVerb), DK_U16, 0, ENV_ANY, 0x135, 3, 4, 0, 0, 0, optStdHandler},  // CONFIRMBTWDATAVERB
    {151, VP(comfirmFileSize), DK_INT, 0, ENV_ANY, 0x135, 3, 4, 0, 0, 3, optStdHandler},  // CONFIRMFILESIZE
    {152, VP(dCPICBufSize), DK_INT, 0, ENV_ANY, CLIENT_ANY, 3, 6, 1, 31, 4, optStdHandler},  // CPICBUFFERSIZE
    {153, VP(modeName), DK_CHARS, 9, ENV_ANY, CLIENT_ANY, 3, 3, 1, 8, 0, optStdHandler},  // CPICMODENAME
    {161, VP(date_format), DK_INT, 0, ENV_ANY, CLIENT_ANY, 5, 14, 0, 0, 12, optStdHandler},  // DATEFORMAT
    {162, VP(defaultServerName), DK_CHARS, 65, ENV_ANY, CLIENT_ANY, VALID_ANY, 3, 1, 64, 0, optStdHandler},  // DEFAULTSERVER
    {403, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // DELETEFILES
    {404, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // DESCRIPTION
    {405, 0, DK_CHARS, 0, ENV_ANY, 0x1, 255, 0, 0, 0, 0, optStdHandler},  // DETAIL
    {165, VP(dialMode), DK_U16, 0, 0x10000, CLIENT_ANY, 3, 12, 0, 0, 2, optStdHandler},  // DIALMODE
    {166, VP(dirMC.mcName), DK_STR, 0, ENV_ANY, 0x155, 3, 0, 0, 0, 0, optStdHandler},  // DIRMC
    {406, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // DIRSONLY
    {167, VP(domainList), DK_NAMELIST, 0, ENV_ANY, 0x115, 7, 11, 0, 0, 0, optDomainHandler},  // DOMAIN
    {168, VP(dotDirCheck), DK_BOOL, 0, ENV_ANY, 0x105, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // DOTDIRCHECK
    {169, VP(vldcDefaultCommand), DK_CHARS, 21, ENV_ANY, 0x1, VALID_ANY, 3, 1, 20, 0, optStdHandler},  // VLDCDEFAULTCOMMAND
    {170, VP(dteSpeed), DK_U16, 0, 0x10000, CLIENT_ANY, 3, 6, 9600, 38400, 1, optStdHandler},  // DTESPEED
    {181, VP(editor), DK_BOOL, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // EDITOR
    {182, VP(endTxnWait), DK_INT, 0, ENV_ANY, 0x115, 5, 4, 0, 0, 0, optStdHandler},  // ENDTXNWAIT
    {183, VP(error_log), DK_CHARS, 1281, ENV_ANY, CLIENT_ANY, 3, 24, 0, 0, 0, optStdHandler},  // ERRORLOGNAME
    {184, VP(errorLogRetDays), DK_U16, 0, ENV_ANY, CLIENT_ANY, 3, 11, 0, 0, 0, optRetentionHandler},  // ERRORLOGRETENTION
    {185, VP(errorprog), DK_CHARS, 128, ENV_ANY, 0x20, VALID_ANY, 10, 0, 127, 0, optStdHandler},  // ERRORPROG
    {195, VP(eventBackupRootDir), DK_STR, 0, 0x40, 0x115, 5, 8, 0, 1024, 0, optStdHandler},  // EVENTBACKUPDIR
    {186, VP(bEventLogging), DK_BOOL, 0, ENV_ANY, 0x101, 5, 1, 1, 0, 0, optStdHandler},  // EVENTLOGGING
    {196, VP(eventRestoreRootDir), DK_STR, 0, 0x40, 0x115, 5, 8, 0, 1024, 0, optStdHandler},  // EVENTRESTOREDIR
    {187, VP(fileInExList), DK_INT, 0, ENV_ANY, 0x175, 27, 20, 2, 1, 0, optStdHandler},  // EXCLUDE
    {188, VP(fileInExList), DK_INT, 0, ENV_ANY, 0x175, 27, 20, 2, 3, 0, optStdHandler},  // EXCLUDE.BACKUP
    {189, VP(dirExList), DK_PATLIST, 0, ENV_ANY, 0x135, 27, 20, 0, 0, 0, optStdHandler},  // EXCLUDE.DIR
    {190, VP(fileInExList), DK_INT, 0, ENV_ANY, 0x175, 27, 20, 2, 1, 0, optStdHandler},  // EXCLUDE.FILE
    {191, VP(fileInExList), DK_INT, 0, ENV_ANY, 0x175, 27, 20, 2, 3, 0, optStdHandler},  // EXCLUDE.FILE.BACKUP
    {192, VP(fileInExList), DK_INT, 0, ENV_ANY, 0x135, 27, 20, 2, 4, 0, optStdHandler},  // EXCLUDE.FILE.SPACEMGMT
    {193, VP(fsExList), DK_PATLIST, 0, ENV_ANY, 0x135, 27, 20, 0, 0, 0, optStdHandler},  // EXCLUDE.FS
    {194, VP(fileInExList), DK_INT, 0, ENV_ANY, 0x135, 27, 20, 2, 4, 0, optStdHandler},  // EXCLUDE.SPACEMGMT
    {436, VP(fastQueryBackup), DK_INT, 0, ENV_ANY, 0x40, 0, 1, 1, 2, 0, optStdHandler},  // FASTQUERYBACKUP
    {407, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // FILESONLY
    {201, 0, DK_NONE, 0, 0x10, 0x105, 3, 11, 0, 0, 0, optIgnoreHandler},  // FILESPACE
    {202, VP(filterFS), DK_BOOL, 0, 0x2, 0x115, 5, 1, 1, 0, 0, optStdHandler},  // FILTERFS
    {203, VP(followsym), DK_INT, 0, ENV_ANY, CLIENT_ANY, 5, 1, 1, 2, 0, optStdHandler},  // FOLLOWSYMBOLIC
    {408, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // FROMDATE
    {409, VP(fromNode), DK_CHARS, 65, ENV_ANY, 0x41, 0, 3, 1, 64, 0, optStdHandler},  // FROMNODE
    {410, VP(fromOwner), DK_CHARS, 65, ENV_ANY, 0x41, 0, 3, 1, 64, 0, optStdHandler},  // FROMOWNER
    {411, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // FROMTIME
    {204, 0, DK_NONE, 0, 0x10, 0x115, 5, 11, 0, 0, 0, optIgnoreHandler},  // FSTYPES
    {211, 0, DK_NONE, 0, 0x10, 0x105, 3, 11, 0, 0, 0, optIgnoreHandler},  // GROUPS
    {212, VP(guiStatistics), DK_BOOL, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 23, 0, 0, 0, optStdHandler},  // GUIFILESYSINFO
    {213, VP(guiTreeViewAfterBackup), DK_BOOL, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // GUITREEVIEWAFTERBACKUP
    {433, VP(httpPort), DK_INT, 0, ENV_ANY, 0x80, 3, 6, 1000, 32767, 0, optStdHandler},  // HTTPPORT
    {434, VP(httpsPort), DK_INT, 0, ENV_ANY, 0x80, 3, 6, 1000, 32767, 0, optStdHandler},  // HTTPSPORT
    {412, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // IFNEWER
    {413, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // INACTIVE
    {222, VP(inclExcl), DK_STR, 0, ENV_ANY, 0x165, 3, 0, 0, 0, 10, optStdHandler},  // INCLEXCL, kept as written
    {223, VP(fileInExList), DK_INT, 0, ENV_ANY, 0x175, 27, 20, 1, 1, 0, optStdHandler},  // INCLUDE
    {224, VP(fileInExList), DK_INT, 0, ENV_ANY, 0x175, 27, 20, 1, 1, 0, optStdHandler},  // INCLUDE.FILE
    {414, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // INCRBYDATE
    {225, VP(ipxBuffSize), DK_U32, 0, ENV_ANY, CLIENT_ANY, 3, 6, 1, 16, 4, optStdHandler},  // IPXBUFFERSIZE
    {226, 0, DK_CHARS, 20, ENV_ANY, CLIENT_ANY, 3, 15, 0, 20, 0, optStdHandler},  // IPXSERVERADDRESS
    {227, 0, DK_CHARS, 4, ENV_ANY, CLIENT_ANY, 3, 16, 0, 4, 0, optStdHandler},  // IPXSOCKET
    {231, VP(kernelMessages), DK_BOOL, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // KERNELMESSAGES
    {241, VP(lanAdapter), DK_INT, 0, ENV_ANY, CLIENT_ANY, 3, 6, 0, 1, 0, optStdHandler},  // LANADAPTER
    {242, VP(language), DK_CHARS, 1025, 0xFFFFFFEF, CLIENT_ANY, 5, 11, 0, 0, 0, optLanguageHandler},  // LANGUAGE
    {415, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // LATEST
    {243, VP(displayLogo), DK_BOOL, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // LOGO
    {244, VP(useExtendedDataVerb), DK_BOOL, 0, 0x4000000, CLIENT_ANY, 3, 1, 1, 0, 0, optStdHandler},  // LARGECOMMBUFFERS
    {251, VP(machineName), DK_CHARS, 65, ENV_ANY, 0x17D, 7, 11, 0, 0, 0, optNodeNameHandler},  // MACHINENAME
    {252, VP(mailprog), DK_CHARS, 128, ENV_ANY, 0x145, 3, 10, 0, 127, 0, optStdHandler},  // MAILPROG
    {253, VP(doSparseFile), DK_BOOL, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // MAKESPARSEFILE
    {254, 0, DK_NONE, 0, 0x200, CLIENT_ANY, 1, 11, 0, 0, 0, optIgnoreHandler},  // MATCHALLCHAR
    {255, 0, DK_NONE, 0, 0x200, CLIENT_ANY, 1, 11, 0, 0, 0, optIgnoreHandler},  // MATCHONECHAR
    {256, VP(maxCmdRetries), DK_S16, 0, ENV_ANY, 0x115, 3, 6, 0, 9999, 0, optStdHandler},  // MAXCMDRETRIES
    {257, VP(maxRecallDaemons), DK_INT, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 6, 2, 99, 0, optStdHandler},  // MAXRECALLDAEMONS
    {258, VP(maxReconcileProce), DK_INT, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 6, 1, 99, 0, optStdHandler},  // MAXRECONCILEPROC
    {259, VP(maxThresholdProc), DK_INT, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 6, 1, 99, 0, optStdHandler},  // MAXTHRESHOLDPROC
    {264, VP(slowIncr), DK_BOOL, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // MEMORYEFFICIENTBACKUP
    {260, VP(migFileExpiration), DK_INT, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 6, 0, 9999, 0, optStdHandler},  // MIGFILEEXPIRATION
    {261, VP(migrateServerName), DK_CHARS, 65, ENV_ANY, CLIENT_ANY, VALID_ANY, 3, 1, 64, 0, optStdHandler},  // MIGRATESERVER
    {431, VP(minMigFileSize), DK_U32, 0, ENV_ANY, CLIENT_ANY, 3, 6, 0, 4294967295, 4, optStdHandler},  // MINMIGFILESIZE
    {262, VP(minRecallDaemons), DK_INT, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 6, 1, 99, 0, optStdHandler},  // MINRECALLDAEMONS
    {263, VP(modemType), DK_CHARS, 11, 0x10000, CLIENT_ANY, 3, 3, 1, 10, 0, optStdHandler},  // MODEMTYPE
    {271, VP(pipeName), DK_CHARS, 64, ENV_ANY, CLIENT_ANY, 3, 3, 1, 63, 0, optStdHandler},  // NAMEDPIPENAME
    {272, VP(netbiosBufSize), DK_INT, 0, ENV_ANY, CLIENT_ANY, 3, 6, 1, 31, 4, optStdHandler},  // NETBIOSBUFFERSIZE
    {273, VP(netbiosName), DK_CHARS, 17, ENV_ANY, CLIENT_ANY, 3, 3, 1, 16, 0, optStdHandler},  // NETBIOSNAME
    {274, VP(serverbiosName), DK_CHARS, 17, ENV_ANY, CLIENT_ANY, 3, 3, 1, 16, 0, optStdHandler},  // NETBIOSSERVERNAME
    {275, VP(netbiosTimeout), DK_INT, 0, ENV_ANY, CLIENT_ANY, 3, 6, 0, 120, 0, optStdHandler},  // NETBIOSTIMEOUT
    {282, VP(NFStimeout), DK_INT, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 6, 0, 120, 0, optStdHandler},  // NFSTIMEOUT
    {276, VP(machineName), DK_CHARS, 65, ENV_ANY, 0x175, 3, 11, 0, 0, 0, optNodeNameHandler},  // NODENAME
    {416, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // NOPROMPT
    {417, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // NOTRACE
    {277, VP(number_format), DK_INT, 0, ENV_ANY, CLIENT_ANY, 5, 14, 0, 0, 13, optStdHandler},  // NUMBERFORMAT
    {281, VP(nwIgnoreCompress), DK_BOOL, 0, 0x4, CLIENT_ANY, VALID_ANY, 1, 1, 0, 24, optStdHandler},  // NWIGNORECOMPRESSBIT
    {278, VP(nwpwfile), DK_BOOL, 0, 0x4, CLIENT_ANY, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // NWPWFILE
    {279, VP(nwPasswords), DK_LIST, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 11, 0, 0, 0, optIgnoreHandler},  // NWUSER
    {280, VP(nwWaitOnError), DK_BOOL, 0, 0x4, CLIENT_ANY, VALID_ANY, 1, 0, 1, 0, optStdHandler},  // NWWAITONERROR
    {418, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // OFF
    {419, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // ON
    {291, VP(ShortOptForm), DK_INT, 0, ENV_ANY, 0x20, 5, 21, 0, 0, 0, optStdHandler},  // OPTIONFORMAT
    {292, VP(optFileName), DK_CHARS, 1281, ENV_ANY, CLIENT_ANY, 3, 25, 0, 0, 0, optStdHandler},  // OPTFILE
    {432, VP(overlapRecall), DK_BOOL, 0, ENV_ANY, CLIENT_ANY, 3, 1, 1, 0, 0, optStdHandler},  // OVERLAPRECALL
    {301, VP(partner_LU_name), DK_CHARS, 18, ENV_ANY, CLIENT_ANY, 3, 8, 1, 17, 10, optStdHandler},  // PARTNERLUNAME
    {302, VP(curVerifier), DK_CHARS, 65, ENV_ANY, CLIENT_ANY, VALID_ANY, 3, 0, 64, 0, optStdHandler},  // PASSWORD
    {303, VP(passwordAccess), DK_INT, 0, ENV_ANY, 0x155, VALID_ANY, 19, 0, 0, 0, optStdHandler},  // PASSWORDACCESS
    {304, VP(vd_pw), DK_CHARS, 1024, ENV_ANY, CLIENT_ANY, 3, 8, 0, 1023, 10, optStdHandler},  // PASSWORDDIR
    {305, VP(phoneNumber), DK_CHARS, 41, 0x10000, CLIENT_ANY, 3, 8, 1, 40, 15, optStdHandler},  // PHONENUMBER
    {420, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // PICK
    {426, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // PITDATE
    {427, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // PITTIME
    {306, VP(postNScheduleCmd), DK_CHARS, 1281, ENV_ANY, 0x115, 3, 8, 0, 1280, 9, optStdHandler},  // POSTNSCHEDULECMD
    {307, VP(postScheduleCmd), DK_CHARS, 1281, ENV_ANY, 0x115, 3, 8, 0, 1280, 9, optStdHandler},  // POSTSCHEDULECMD
    {308, VP(preNScheduleCmd), DK_CHARS, 1281, ENV_ANY, 0x115, 3, 8, 0, 1280, 9, optStdHandler},  // PRENSCHEDULECMD
    {309, VP(preScheduleCmd), DK_CHARS, 1281, ENV_ANY, 0x115, 3, 8, 0, 1280, 9, optStdHandler},  // PRESCHEDULECMD
    {421, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // PRESERVEPATH
    {310, VP(maxTimeSlice), DK_INT, 0, ENV_ANY, 0x115, 3, 4, 0, 0, 0, optStdHandler},  // PROCESSORUTILIZATION
    {321, VP(querySchedPeriod), DK_S16, 0, ENV_ANY, 0x115, 3, 6, 1, 9999, 0, optStdHandler},  // QUERYSCHEDPERIOD
    {322, VP(msgMode), DK_INT, 0, ENV_ANY, 0x125, 5, 2, 0, 0, 16, optStdHandler},  // QUIET
    {331, VP(reconcileInterval), DK_INT, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 6, 0, 9999, 0, optStdHandler},  // RECONCILEINTERVAL
    {332, VP(regBackupRootDir), DK_STR, 0, 0x40, 0x115, 5, 8, 0, 1024, 0, optStdHandler},  // REGBACKUPDIR
    {333, VP(regSaveRootDir), DK_STR, 0, 0x40, 0x115, 5, 8, 0, 1024, 0, optStdHandler},  // REGSAVEDIR
    {334, VP(replace), DK_INT, 0, ENV_ANY, 0x105, 5, 1, 2, 3, 8, optStdHandler},  // REPLACE
    {335, VP(restoreMigState), DK_BOOL, 0, 0x80000, CLIENT_ANY, 5, 1, 1, 0, 0, optStdHandler},  // RESTOREMIGSTATE
    {336, VP(retryPeriod), DK_S16, 0, ENV_ANY, 0x115, 3, 6, 1, 9999, 0, optStdHandler},  // RETRYPERIOD
    {435, VP(remoteAccessMask), DK_U16, 0, ENV_ANY, 0x100, 7, 0, 0, 0, 0, optRevokeAccessHandler},  // REVOKEREMOTEACCESS
    {337, VP(bRunAsService), DK_BOOL, 0, 0x40, 0x101, 5, 1, 1, 0, 0, optStdHandler},  // RUNASSERVICE
    {341, VP(schedCompleteAction), DK_BYTE, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 2, 0, 0, 17, optStdHandler},  // SCHEDCOMPLETEACTION
    {342, VP(schedLogName), DK_CHARS, 1281, ENV_ANY, 0x115, 3, 8, 1, 1280, 0, optStdHandler},  // SCHEDLOGNAME
    {343, VP(schedLogRetDays), DK_U16, 0, ENV_ANY, CLIENT_ANY, 3, 11, 0, 0, 0, optRetentionHandler},  // SCHEDLOGRETENTION
    {344, VP(schedMode), DK_INT, 0, ENV_ANY, 0x155, 3, 2, 0, 0, 18, optStdHandler},  // SCHEDMODE
    {345, VP(scheduledRuns), DK_U16, 0, ENV_ANY, CLIENT_ANY, 3, 11, 0, 0, 0, optSchedRunsHandler},  // SCHEDRUNS
    {346, VP(ScrollLines), DK_INT, 0, ENV_ANY, 0x1, VALID_ANY, 6, 1, 80, 0, optStdHandler},  // SCROLLLINES
    {347, VP(PromptOnScroll), DK_BOOL, 0, ENV_ANY, 0x1, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // SCROLLPROMPT
    {348, VP(serverName), DK_CHARS, 65, ENV_ANY, CLIENT_ANY, 5, 3, 1, 64, 0, optStdHandler},  // SERVERNAME
    {349, VP(shmPortNum), DK_INT, 0, ENV_ANY, CLIENT_ANY, 3, 6, 1000, 32767, 0, optStdHandler},  // SHMPORT
    {350, VP(servqueueName), DK_CHARS, 32, ENV_ANY, CLIENT_ANY, 3, 3, 1, 31, 0, optStdHandler},  // SHMQUEUENAME
    {429, VP(skipNTPermissions), DK_BOOL, 0, 0x40, 0x155, 5, 1, 1, 0, 0, optStdHandler},  // SKIPNTPERMISSIONS
    {430, VP(skipNTSecurityCRC), DK_BOOL, 0, 0x40, 0x155, 5, 1, 1, 0, 0, optStdHandler},  // SKIPNTSECURITYCRC
    {352, VP(slipDestAddress), DK_CHARS, 16, 0x10000, CLIENT_ANY, 3, 3, 1, 15, 10, optStdHandler},  // SLIPDESTADDRESS
    {353, VP(slipHostAddress), DK_CHARS, 16, 0x10000, CLIENT_ANY, 3, 3, 1, 15, 10, optStdHandler},  // SLIPHOSTADDRESS
    {354, VP(slipInterface), DK_CHARS, 4, 0x10000, CLIENT_ANY, 3, 3, 1, 3, 10, optStdHandler},  // SLIPINTERFACE
    {355, VP(slowIncr), DK_BOOL, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // SLOWINCREMENTAL
    {356, VP(subdir), DK_INT, 0, ENV_ANY, 0x131, 5, 1, 1, 2, 0, optStdHandler},  // SUBDIR
    {357, VP(sym_dest_name), DK_CHARS, 9, ENV_ANY, CLIENT_ANY, 3, 3, 1, 8, 6, optStdHandler},  // SYMBOLICDESTINATION
    {361, VP(tapePrompt), DK_BOOL, 0, ENV_ANY, 0x175, 5, 1, 1, 0, 0, optStdHandler},  // TAPEPROMPT
    {362, VP(tcpBuffSize), DK_U32, 0, ENV_ANY, CLIENT_ANY, 3, 18, 0, 0, 0, optStdHandler},  // TCPBUFFSIZE
    {363, VP(tcpClientAddr), DK_CHARS, 65, ENV_ANY, 0x115, 3, 3, 1, 64, 0, optStdHandler},  // TCPCLIENTADDRESS
    {364, VP(tcpClientPortNum), DK_INT, 0, ENV_ANY, 0x115, 3, 6, 1000, 32767, 0, optStdHandler},  // TCPCLIENTPORT
    {365, VP(tcpDebug), DK_BOOL, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // TCPDEBUG
    {366, VP(tcpDelay), DK_BOOL, 0, 0x8000040, CLIENT_ANY, 3, 1, 1, 0, 0, optStdHandler},  // TCPNODELAY
    {367, VP(tcpPortNum), DK_INT, 0, ENV_ANY, CLIENT_ANY, 3, 6, 1000, 32767, 0, optStdHandler},  // TCPPORT
    {368, VP(tcpServerAddr), DK_CHARS, 65, ENV_ANY, CLIENT_ANY, 3, 3, 1, 64, 0, optStdHandler},  // TCPSERVERADDRESS
    {369, VP(tcpWindowSize), DK_INT, 0, ENV_ANY, CLIENT_ANY, 3, 6, 1, 2048, 7, optStdHandler},  // TCPWINDOWSIZE
    {370, 0, DK_NONE, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 11, 0, 0, 19, optTraceOptHandler},  // TESTFLAGS
    {371, 0, DK_NONE, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 11, 0, 0, 20, optTraceOptHandler},  // TFLAGS
    {372, VP(time_format), DK_INT, 0, ENV_ANY, CLIENT_ANY, 5, 14, 0, 0, 14, optStdHandler},  // TIMEFORMAT
    {423, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // TODATE
    {424, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // TOTIME
    {373, VP(TP_name), DK_CHARS, 65, ENV_ANY, CLIENT_ANY, 3, 3, 0, 64, 10, optStdHandler},  // TPNAME
    {374, VP(traceFileName), DK_CHARS, 1025, ENV_ANY, CLIENT_ANY, 5, 11, 0, 0, 21, optTraceOptHandler},  // TRACEFILE
    {375, 0, DK_NONE, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 11, 0, 0, 20, optTraceOptHandler},  // TRACEFLAGS
    {376, VP(maxTraceLength), DK_INT, 0, ENV_ANY, CLIENT_ANY, 5, 7, 10, 10000, 11, optStdHandler},  // TRACEMAX
    {377, VP(maxTxnByteLimit), DK_INT, 0, ENV_ANY, CLIENT_ANY, 3, 6, 300, 25600, 4, optStdHandler},  // TXNBYTELIMIT
    {381, VP(useExtendedDataVerb), DK_BOOL, 0, 0x4000000, CLIENT_ANY, 3, 1, 1, 0, 0, optStdHandler},  // USELARGEBUFFERS
    {382, 0, DK_NONE, 0, 0x10, 0x105, 3, 11, 0, 0, 0, optIgnoreHandler},  // USERS
    {383, VP(bUseUNCNames), DK_BOOL, 0, ENV_ANY, 0x115, 5, 1, 1, 0, 0, optStdHandler},  // USEUNCNAMES
    {391, VP(msgMode), DK_INT, 0, ENV_ANY, 0x125, 5, 2, 4, 0, 16, optStdHandler},  // VERBOSE
    {392, VP(ViewerBufferSize), DK_INT, 0, 0x20000, CLIENT_ANY, VALID_ANY, 6, 4, 64, 4, optStdHandler},  // VIEWERBUFFSIZE
    {393, 0, DK_NONE, 0, 0x10, 0x105, 3, 11, 0, 0, 0, optIgnoreHandler},  // VIRTUALMOUNTPOINT
    {395, VP(machineName), DK_CHARS, 65, ENV_ANY, 0x175, 4, 11, 0, 0, 0, optNodeNameHandler},  // VIRTUALNODENAME
    {394, VP(virutalRootUser), DK_BOOL, 0, 0x10, 0x145, VALID_ANY, 1, 1, 0, 0, optStdHandler},  // VIRTUALROOTUSER
    {425, 0, DK_CHARS, 0, ENV_ANY, 0x1, 0, 0, 0, 0, 0, optStdHandler},  // VOLINFORMATION
    {428, VP(useUnicodeFileNames), DK_BOOL, 0, 0x40, 0x115, 5, 1, 1, 0, 0, optStdHandler},  // USEUNICODEFILENAMES
    {999, 0, DK_NONE, 0, ENV_ANY, CLIENT_ANY, VALID_ANY, 26, 0, 0, 0, optStdHandler},  // ZZZLASTENTRY
};
// The definition rows are not sorted by id (121 is followed by 401), so they cannot be searched by
// halving. Row numbers are not shared with the name table either: id 421 has two name rows but one
// definition row, which shifts what follows, so the two tables can be joined by id alone. A value
// place is one more than the field's offset, so a field at offset 0 is written as 1 and stays
// distinct from "none"; take one off before using it. Text rows such as ARCHIVESERVER pair a
// maximum of 64 with a 65-byte buffer to leave room for the terminating null, so change both
// together.
const size_t optDefTableRows = sizeof optDefTable / sizeof optDefTable[0];

#undef VP

namespace {

// A word selects a name when it is not empty, not longer than the name, at
// least minAbbrev long and a prefix of it (case significant).
bool abbreviates(const char *word, const char *name, unsigned minAbbrev) {
  // Neither text may be null here. Both callers, optFindIdByName and optLookupMatches, test their
  // word before they come this far, and the names come from the constant table.
  size_t n = std::strlen(word);
  size_t len = std::strlen(name);
  // A comparison over zero characters counts as equal, so an empty word has to be refused before
  // the prefix test. Refusing a longer word is what lets the dotted names work: "EXCLUDE.DIR" has
  // 11 characters against the 7 of "EXCLUDE", so that row is passed over and the search goes on to
  // the row for the full name.
  if (n == 0 || n > len) return false;
  // Just the n characters of the word are compared, which makes this a prefix test. The names are
  // upper case and nothing is folded here, so a caller has to pass upper case: "DOM" fits DOMAIN,
  // "dom" does not.
  if (std::strncmp(word, name, n) != 0) return false;
  // With DOMAIN and its minimum of 3, "DOM" is accepted and "DO" is refused although it is a
  // prefix. The second condition accepts a name written in full even if its row were given a
  // minimum larger than its length.
  return n >= minAbbrev || n == len;
}

} // namespace

// Walks the name table from the top and returns the id of the first row that accepts the word; it
// does not look for the longest or closest match. "DIR" shows how the minimums decide: DIRMC comes
// first but needs four characters, so the walk goes on to DIRSONLY, which needs two, and returns
// 406. "EXCLUDE." finds nothing, as it is too long for EXCLUDE and too short for the dotted names,
// which need at least nine characters.
uint16_t optFindIdByName(const char *name) {
  // A null name gives the same answer as an unknown one, so a caller cannot tell the two apart by
  // the result.
  if (name == nullptr) return OPT_ID_LAST;
  // ZZZLASTENTRY itself is never tested: the walk stops in front of it.
  for (size_t i = 0; optNameTable[i].id < OPT_ID_LAST; ++i)
    if (abbreviates(name, optNameTable[i].name, optNameTable[i].minAbbrev))
      return optNameTable[i].id;
  // OPT_ID_LAST is the "not found" answer, not 0 or a negative number, and callers have to compare
  // against it. Passing it on unchecked to the id lookups below does no harm, because optLookupRow
  // refuses ids from OPT_ID_LAST upwards.
  return OPT_ID_LAST;
}

// Compares the id and not the name, so an abbreviated word has to be resolved with optFindIdByName
// first. Every id other than OPT_PASSWORD gives false, including those of PASSWORDACCESS (303) and
// PASSWORDDIR (304). A new option whose value must be kept secret has to be added here, since
// nothing in the tables marks it.
bool optIsSecret(uint16_t id) { return id == OPT_PASSWORD; }

// Builds the object that answers questions by id: it allocates one block, points each index slot
// at its name row and fills in the function pointers. The caller owns the result and gives it back
// through delete_OptLookup. Null means memory ran out, and nothing is left to release in that
// case.
OptLookup *new_OptLookup() {
  // The block has to start out zeroed. The ids have gaps, such as 122 between ADMINPROMPTNL and
  // ARCHIVESERVER, and the loop below does not write those slots; optLookupRow hands them out as
  // they are, so they must read as null.
  auto *lookup = static_cast<OptLookup *>(vdmemCalloc(1, static_cast<long>(sizeof(OptLookup)), __FILE__, __LINE__));
  if (lookup == nullptr) return nullptr;
  // A later row with the same id replaces an earlier one, so 421 names
  // PRESERVEPATH rather than PP.
  for (size_t i = 0; i < optNameTableRows; ++i) {
    // The id is used directly as the subscript, which makes a lookup by id a single array access
    // instead of a walk through the table. The last row is stored too, so the array needs a slot
    // for id 999, and a new id has to stay below OPT_ID_LAST.
    lookup->index[optNameTable[i].id] = &optNameTable[i];
    // The test comes after the store, so the end row gets its slot before the loop stops.
    // optLookupRow still does not hand that slot out, because it refuses OPT_ID_LAST itself.
    if (optNameTable[i].id >= OPT_ID_LAST) break;
  }
  // The function pointers carry the same names as the functions they point to. This is not a
  // member function, so the right-hand sides mean the free functions of this file. Callers go
  // through the object and pass it again as the first argument, as in
  // lookup->optLookupName(lookup, id). A pointer added to the type has to be set here as well, or
  // it stays null and a call through it fails.
  lookup->new_OptLookup = new_OptLookup;
  lookup->delete_OptLookup = delete_OptLookup;
  lookup->optLookupFindId = optLookupFindId;
  lookup->optLookupRow = optLookupRow;
  lookup->optLookupName = optLookupName;
  lookup->optLookupMinAbbrev = optLookupMinAbbrev;
  lookup->optLookupSrvOverride = optLookupSrvOverride;
  lookup->optLookupMatches = optLookupMatches;
  return lookup;
}

// Releases the single block and accepts null. The index holds references to constant rows, so
// there is nothing inside to free, and rows or names obtained earlier through optLookupRow or
// optLookupName stay valid after the object is gone. The caller's own pointer is not cleared and
// must not be used again.
void delete_OptLookup(OptLookup *lookup) {
  if (lookup) vdmemFree(lookup, __FILE__, __LINE__);
}

// The object is not used, so this works even with a null one. The index cannot help here: it is
// ordered by id, while an abbreviated word has to be tried against the names in binding order,
// which is what optFindIdByName does. The result is OPT_ID_LAST for an unknown or null name.
uint16_t optLookupFindId(OptLookup *, const char *name) { return optFindIdByName(name); }

// The common entry for the lookups by id: name, minimum abbreviation, server flag and word match
// all fetch their row here, so the range checks stand in one place. The row belongs to the
// constant table and must not be freed.
const OptNameEntry *optLookupRow(OptLookup *lookup, int id) {
  // The id arrives as a plain int, so negative values are possible and would read in front of the
  // array. The upper limit shuts out OPT_ID_LAST too, which turns a failed name search passed
  // straight in into a null row.
  if (lookup == nullptr || id < 0 || id >= OPT_ID_LAST) return nullptr;
  // An id within range can still give null when no option uses it, 122 for example, so callers
  // have to test the row even for ids they consider valid.
  return lookup->index[id];
}

// Gives the full name for an id, for example "DOMAIN" for 167, whatever abbreviation the user
// typed. For 421 it gives "PRESERVEPATH" even when the id was found through the word "PP". The
// text is part of the constant table: do not change or free it.
const char *optLookupName(OptLookup *lookup, int id) {
  const OptNameEntry *row = optLookupRow(lookup, id);
  // Null stands for an unknown id or a null object, so test the result before printing or
  // comparing it.
  return row ? row->name : nullptr;
}

// Returns the smallest number of characters that selects the option. 0 means there is no such
// option; it cannot be confused with a real minimum, as the smallest one in the table is 2.
uint16_t optLookupMinAbbrev(OptLookup *lookup, int id) {
  const OptNameEntry *row = optLookupRow(lookup, id);
  return row ? row->minAbbrev : 0;
}

// Tells whether the server may set the option: 1 for DOMAIN, 0 for NODENAME. An unknown id also
// gives 0, so it is treated like an option the server may not set. A caller that needs to tell the
// two cases apart has to ask optLookupRow.
uint16_t optLookupSrvOverride(OptLookup *lookup, int id) {
  const OptNameEntry *row = optLookupRow(lookup, id);
  return row ? row->srvCanOverride : 0;
}

// Tests a word against one given option and does not search the table, so binding order plays no
// part. "DIR" matches 406 (DIRSONLY, minimum 2) but not 166 (DIRMC, minimum 4). The check uses the
// one row indexed for the id, which is why "PP" does not match 421 here although optFindIdByName
// returns 421 for it.
int optLookupMatches(OptLookup *lookup, const char *word, int id) {
  const OptNameEntry *row = optLookupRow(lookup, id);
  // Both are tested before abbreviates runs, which measures the word and the name without checking
  // for null. The answer is then the same 0 as for a word that does not fit.
  if (row == nullptr || word == nullptr) return 0;
  return abbreviates(word, row->name, row->minAbbrev) ? 1 : 0;
}

// optLookupLanguage compares the user's text with the word of each row and returns that row's
// code. Its loop stops at LANG_FINAL_INDEX and uses no row count, so that row has to stay last and
// new languages go in front of it. Words must be written in lower case, because the user's text is
// lowered before the comparison and a capital letter here could not match.
const LanguageEntry optLanguageTable[] = {
    {0, "ameng", "ameng"},   {1, "deu", "german"},     {2, "fra", "french"},
    {3, "esp", "spanish"},   {4, "ita", "italian"},    {5, "sve", "swedish"},
    {6, "japan", "japanese"}, {7, "sch", "schinese"},  {8, "cht", "tchinese"},
    {9, "kor", "korean"},    {10, "ptb", "bportuguese"},
    {LANG_FINAL_INDEX, "ameng", "ameng"},  // the default; its word is never compared
};

// Translates a language word into its code. output must have room for LANG_OUT_SIZE bytes, and
// word must be writable, since it is lowered in place; pass a copy if the original spelling is
// still needed. The result is 0 with the code in output, RC_INVALID_PARM for a null argument, or
// OPT_RC_INVALID for an unknown word when no default is allowed.
int optLookupLanguage(char *word, char *output, int allowDefault) {
  // This comes first because the next two steps write through both pointers. On this return
  // neither buffer has been touched.
  if (word == nullptr || output == nullptr) return RC_INVALID_PARM;
  // Clearing the whole buffer serves two purposes: an unknown word leaves an empty string instead
  // of an earlier result, and the bounded copy below is sure to end in a null.
  std::memset(output, 0, LANG_OUT_SIZE);
  // Makes the comparison independent of case, so "AMENG" is found as "ameng". Option names are
  // treated differently: abbreviates compares them exactly as they are passed.
  pkStrLower(word);
  for (size_t i = 0; optLanguageTable[i].index != LANG_FINAL_INDEX; ++i) {
    // The whole word has to be equal. Languages have no abbreviations, so "amen" does not select
    // "ameng".
    if (std::strcmp(word, optLanguageTable[i].word) == 0) {
      // The copy stops one byte short of the buffer, and strncpy adds no null when the source
      // fills the limit; the last byte is still zero from the memset. A code of LANG_OUT_SIZE
      // characters or more would be cut without an error, so keep new codes shorter than that.
      std::strncpy(output, optLanguageTable[i].code, LANG_OUT_SIZE - 1);
      return 0;
    }
  }
  // Just the value 1 permits the default; any other value, nonzero ones included, makes an unknown
  // word an error. The output is an empty string then.
  if (allowDefault != 1) return OPT_RC_INVALID;
  // The default is reported with 0, exactly like a match, so the return code does not tell a
  // caller that the word was unknown. The copy takes six bytes with its null, which LANG_OUT_SIZE
  // must be able to hold. The text is written out here and not read from the table's last row, so
  // a change of default has to be made in both places.
  std::strcpy(output, "ameng");
  return 0;
}
