// Return codes of the client core, every one of them here. A return code is a
// plain int; 0 is success. Modules add their own codes here, grouped as below,
// so that every front end translates them in one place and no value gets a
// second meaning by accident: a value carries two names only where two
// subsystems give it two meanings, and those pairs are listed with the test of
// this header. Negative codes belong to the communication methods and never
// reach a user untranslated.
#pragma once

// General results.
constexpr int RC_OK = 0;
constexpr int RC_ABORT_NO_MATCH = 2;          // nothing found
constexpr int RC_ABORT_BY_USER = 101;         // cancelled by the user
constexpr int RC_NO_MEMORY = 102;             // out of memory
constexpr int RC_NOT_FOUND = 104;             // not found
constexpr int RC_BAD_COMPONENT = 105;         // name or path component not usable
constexpr int RC_ACCESS_DENIED = 106;         // access denied
constexpr int RC_OBJ_EXISTS = 108;            // object exists
constexpr int RC_INVALID_PARM = 109;          // bad argument or unknown option name
constexpr int RC_BAD_HANDLE = 110;            // handle marker wrong
constexpr int RC_STRING_TOO_LONG = 113;       // a text outside its length limits
constexpr int RC_RESTORE_BUSY = 113;          // restore: a run is already working on the context
constexpr int FS_RC_UNKNOWN_KIND = 113;       // fsUpdateBackupDate: a kind other than start or end
constexpr int RC_BAD_STATE = 114;             // object called in a state that allows no such call
constexpr int RC_DISK_FULL = 111;             // disk full: fewer bytes written than given
constexpr int RC_FINISHED = 121;              // end of list or data
constexpr int RC_BAD_ATTRIB_DATA = 122;       // attribute data the client does not take
constexpr int RC_BAD_STREAM = 129;            // compressed stream: bad header or corrupt codes
constexpr int RC_STREAM_TOO_WIDE = 130;       // compressed stream wider than the expander takes
constexpr int RC_SYSTEM_ERROR = 131;          // unexpected system error
constexpr int RC_PATH_TOO_LONG = 128;         // a path longer than the 1024 bytes taken
constexpr int RC_NO_SUCH_DRIVE = 133;         // no such drive or file space: unknown type or no root
constexpr int RC_PROTOCOL_VIOLATION = 136;    // protocol violation
constexpr int RC_AUTH_FAILURE = 137;          // authentication failed
constexpr int RC_CONTINUE = 140;              // continue, from a progress callback
constexpr int RC_UNKNOWN_STREAM_VERSION = 150; // unknown data-stream version
constexpr int RC_COMM_NOT_AVAILABLE = 156;    // communication method not available
constexpr int RC_CONFIRM_REFUSED = 157;       // confirmation refused
constexpr int RC_FS_NOT_AVAILABLE = 162;      // file space not available
constexpr int RC_FILE_TOO_LARGE = 166;        // file too large for the file system
constexpr int RC_NO_STORED_PASSWORD = 168;    // no stored password
constexpr int RC_DOS_DEVICE_ALIAS = 170;      // the drive is a DOS-device alias
constexpr int RC_INPUT_FAILED = 173;          // console input failed
constexpr int RC_UNTERMINATED_QUOTE = 177;    // unterminated quote
constexpr int RC_NO_POLICY_SET = 188;         // no policy set for the node
// The policy set: a second backup or archive copy group in one class, no
// DEFAULT class, an ARCHMC or DIRMC class the set does not have, a DIRMC
// class without a backup copy group.
constexpr int RC_DUP_BACKUP_CG = 181;
constexpr int RC_DUP_ARCHIVE_CG = 182;
constexpr int RC_NO_DEFAULT_CLASS = 183;
constexpr int RC_ARCHMC_UNKNOWN = 187;
constexpr int RC_DIRMC_UNKNOWN = 189;
constexpr int RC_DIRMC_NO_BACKUP_CG = 190;
constexpr int RC_NO_RECONNECT = 500;          // reconnection impossible
constexpr int RC_DUPLICATE_LABEL = 600;       // two drives with the same label
constexpr int RC_NO_VOLUME_LABEL = 601;       // a drive without a volume label of its own to name it by
constexpr int RC_FS_OTHER_CODEPAGE = 602;     // the server holds the file space in another code page (said where found)
constexpr int RC_NULL_SYMLINK = 180;          // a symbolic link without a target
constexpr int RC_CMD_NOT_STARTED = 901;       // a command could not be started
constexpr int RC_DRIVE_LOCKED = 120;          // drive locked
constexpr int RC_NET_NAME_NOT_FOUND = 264;    // network name not found
// Codes the engines classify by the failure they stand for.
constexpr int RC_ACCESS_DENIED_OTHER = 116;   // a further access failure: handled as 106
constexpr int RC_DISK_FULL_OTHER = 127;       // a further disk-full failure: handled as 111
constexpr int RC_CLASS_NOT_SENT = 118;        // an object whose class a selective backup does not send
constexpr int RC_TOO_MANY_OPEN = 107;         // too many open files or search handles
constexpr int RC_OBJECT_FAILED = 112;         // one object failed; no message names more than the code
constexpr int RC_DIR_FULL = 117;              // no space left in the directory: reported as a full disk
constexpr int RC_NAME_TOO_LONG = 119;         // a name longer than the file system takes
constexpr int RC_DEVICE_ERROR = 164;          // input/output or device error, corrupt file or disk
constexpr int RC_WRITE_PROTECTED = 158;       // the medium is write-protected

// Restore results beside the shared ones.
constexpr int RC_NEEDS_VOLUME = 9;
constexpr int RC_DATA_UNAVAILABLE = 14;
constexpr int RC_RESTART_IMPOSSIBLE = 37;
constexpr int RC_SOME_FAILED = 4;             // some objects of a run were not handled
constexpr int RC_FOLDER_IN_PLACE = 193;       // a file's target is a folder: never replaced, never asked
constexpr int RC_TWIN_RESTORED = 194;         // the target's name, in another letter case, was written by this run

// Status-callback replies of the backup side beside 140 (continue) and 101 (abort).
constexpr int RC_SKIP_OBJECT = 159;
constexpr int RC_WAIT_ASK = 908;
constexpr int RC_WAIT_NOASK = 909;
constexpr int RC_SKIP_WAITING = 912;

// Status-callback replies of the restore side beside 140 (continue), 101
// (abort), 159 (skip the object), 908, 909 (wait for the volume, asking again
// or not) and 912 (skip every object that needs a volume), and the results
// the restore's steps pass between them.
constexpr int RST_REPLACE = 141;              // replace this object
constexpr int RST_SKIP = 142;                 // skip this object (it exists)
constexpr int RST_RETRY = 143;                // retry the object, or start again
constexpr int RST_SKIP_OBJECT = 144;          // skip this object; the object was skipped
constexpr int RST_ALL = 904;                  // replace all (object exists) / force all (access denied)
constexpr int RST_SKIP_ALL = 905;             // skip this and every later such object
constexpr int RST_RETRY_MOUNT = 907;          // ask for the object again, waiting for its volume
constexpr int RST_SKIP_MOUNT = 910;           // skip the object that waits for a volume
constexpr int RST_SKIP_VOLUME = 911;          // skip every object on that volume

// Graphical client's directory trees: a node that has nothing to load, and a
// tree asked to expand while it is expanding.
constexpr int GUI_RC_NOTHING_TO_LOAD = 131;
constexpr int GUI_RC_BUSY = 144;

// Graphical client's runs and dialogs: a backup or archive run that ended
// with failed objects; the node-name dialog's "own node" button; the
// restartable-restore dialog's Delete button.
constexpr int GUI_RC_ENDED_WITH_ERRORS = 11;
constexpr int GUI_RC_OWN_NODE = 140;
constexpr int GUI_RC_DELETE_CHOSEN = 923;

// Results of sending an object.
constexpr int RC_OBJ_VANISHED = 152;          // the object went away while it was sent
constexpr int RC_OBJ_CHANGED = 153;
constexpr int RC_NO_COMPRESSOR = 154;
constexpr int RC_COMPRESS_GREW = 155;
constexpr int RC_NO_BACKUP_CG = 184;
constexpr int RC_EXCLUDED = 185;
constexpr int RC_NO_ARCHIVE_CG = 186;
constexpr int RC_DESCR_WILDCARD = 924;
constexpr int RC_REGISTRY_NOT_SAVED = 265;

// File layer: directory paths (fioMkDirPath) and the file-space tables.
constexpr int FIO_RC_NO_DELIMITER = 124;      // fioMkDirPath: a missing path has no delimiter left
constexpr int CTC_RC_NO_FS = 124;             // ctcFindOrAdd: the file system cannot be stated
constexpr int FIO_RC_NOT_A_DIRECTORY = 126;   // the deepest existing component is a file
constexpr int FIO_RC_MKDIR_REFUSED = 167;     // creating a directory was refused

// File layer: block handlers of the object data stream, attribute forms.
constexpr int FIO_RC_READ_ERROR = 152;        // a device error while reading (read fault)
constexpr int FIO_RC_WRITE_ERROR = 165;       // a device error while writing (write fault)
constexpr int FIO_RC_SECURITY_READ = 267;     // security descriptor not readable
constexpr int FIO_RC_PRIVILEGE_MISSING = 268; // the security privilege is not held
constexpr int ATTR_RC_PLATFORM = 922;         // transSrvAttribIndep: data of a platform it does not read

// Pattern compiler (matchx).
constexpr int MX_RC_TOO_BIG = 146;        // the code does not fit the buffer
constexpr int MX_RC_BAD_END = 147;        // ends inside a class, escape, range or after "..."
constexpr int MX_RC_DIRWILD_AFTER = 148;  // "..." not followed by the separator
constexpr int MX_RC_DIRWILD_BEFORE = 149; // "..." not preceded by the separator
constexpr int MX_RC_DBCS_CLASS = 176;     // a double-byte character inside a class

// Schedule verbs.
constexpr int RC_SCHED_BAD_ACTION = 302;    // an action code the client does not know
constexpr int RC_SCHED_MODE_OFF = 303;      // the server runs no scheduled events for polling clients
constexpr int RC_SCHED_MODE_PROMPTED = 304; // polling client, server wants prompted
constexpr int RC_SCHED_MODE_POLLING = 305;  // prompted client, server wants polling
constexpr int RC_SCHED_REFUSED = 306;       // ConfirmResp with a vote other than 1
constexpr int RC_SCHED_OTHER_NODE = 307;    // a prompt for another node
constexpr int RC_SCHED_NODE_RUNNING = 308;  // another scheduler of the node runs on this machine

// Console client: a command whose work this client cannot do yet (message 11997).
constexpr int VDC_RC_NOT_AVAILABLE = 249;
// Console client: the exit status of a program an internal error (an exception) ended.
constexpr int VDC_RC_INTERNAL = 250;

// A rejected sign-on: 50 plus the server's reason; the sign-on acts on
// reason 2 (the password has expired) and reason 3 (the node is not
// registered).
constexpr int RC_SIGNON_REJECT_BASE = 50;
constexpr int RC_SIGNON_PASSWORD_EXPIRED = 52;
constexpr int RC_SIGNON_NOT_REGISTERED = 53;

// Refusals of the server's administration verbs: a file space this node may
// not delete, an access rule for a node the server does not know.
constexpr int RC_FSDEL_NOT_ALLOWED = 27;
constexpr int RC_AUTH_UNKNOWN_NODE = 28;

// A request that could not be carried out: the server's result 12, and the
// result a scheduled event reports for a command the client's options block.
constexpr int RC_NOT_CARRIED_OUT = 12;
// A scheduled event whose options text this client does not take: reported
// to the server as the warning result.
constexpr int SCHED_RC_BAD_OPTIONS = 4;

// Option errors 400 to 420 (options files, command line, server option set).
constexpr int RC_OPT_INVALID = 400;           // invalid value or not allowed in this file kind
constexpr int OPT_RC_OPTFILE = 292;           // the caller reads the value as the options file
constexpr int OPT_RC_NO_CLOSING_QUOTE = 402;
constexpr int OPT_RC_STANZA_NO_ADDRESS = 405; // other environments only
constexpr int OPT_RC_FILE_NOT_FOUND = 406;
constexpr int OPT_RC_BAD_NODE_CHAR = 407;
constexpr int OPT_RC_VIRTUAL_IS_MACHINE = 408;
constexpr int OPT_RC_NO_STANZA = 409;
constexpr int OPT_RC_NOT_GLOBAL = 410;
constexpr int OPT_RC_PATTERN_TOO_BIG = 411;
constexpr int OPT_RC_PATTERN_BAD_END = 412;
constexpr int RC_OPT_SERVER_NOT_ALLOWED = 417; // the server may not set this option
constexpr int RC_OPT_USER_SET = 418;          // the user set it; a supplied value does not replace it
constexpr int OPT_RC_UNUSABLE_STATEMENT = 419; // a statement the options file cannot hold
constexpr int OPT_RC_INCLEXCL_NOT_FOUND = 420;

// Message repository and event records 610 to 616.
constexpr int RC_NLS_CANT_OPEN = 610;
constexpr int RC_NLS_BAD_HEADER = 611;
constexpr int RC_NLS_BAD_CONTROL = 612;
constexpr int RC_NLS_BAD_NUMFORMAT = 615;
constexpr int RC_EVENT_TOO_LONG = 616;

// Error log 620 to 623.
constexpr int RC_LOG_CANT_OPEN = 620;
constexpr int RC_LOG_WRITE_FAILED = 621;
constexpr int RC_LOG_NO_NAME = 622;
constexpr int RC_EVENT_RECORD_TOO_LONG = 623;  // an event record over 3000 bytes (message 14999 sent instead)

// Graphical client: the server keeps no archive descriptions; the client
// refused a server's confirmation (vote 2) and the descriptions query ended early.
constexpr int RC_NO_DESCRIPTIONS = 906;
constexpr int RC_QUERY_STOPPED = 907;

// Communication methods (negative; translated before a user sees them).
constexpr int RC_COMM_SOCKET_ERROR = -50;   // socket failure
constexpr int RC_COMM_HOST_UNKNOWN = -53;   // the server address cannot be resolved
constexpr int RC_COMM_NOT_USABLE = -57;     // Windows Sockets not usable
constexpr int RC_COMM_ABORTED = -58;        // the connection was aborted
constexpr int RC_NB_NO_SESSION = -151;      // NetBIOS: the connection could not be set up
constexpr int RC_NB_FAILURE = -155;         // NetBIOS failure, or no open connection
constexpr int RC_NB_NAME = -158;            // NetBIOS name problem
constexpr int RC_NB_TIMEOUT = -159;         // NetBIOS time-out or abnormal session end
constexpr int RC_NP_FAILURE = -190;         // named-pipe failure
constexpr int RC_STREAM_ENDED_EARLY = -250;  // restore: the server ended the object stream early
constexpr int RC_IPX_FAILURE = -301;        // Windows Sockets or IPX/SPX failure
constexpr int RC_IPX_REFUSED = -305;        // the IPX server refused the connection
constexpr int RC_IPX_TIMEDOUT = -306;       // the IPX connection attempt timed out
constexpr int RC_IPX_UNREACHABLE = -307;    // the IPX server's network is unreachable
constexpr int RC_CPIC_NOT_ALLOCATED = -212; // CPI-C: close without an allocated conversation
constexpr int RC_CPIC_NOT_ACTIVE = -217;    // conversation not active, or an unmapped CPI-C code
constexpr int RC_CPIC_NO_PARTNER = -218;    // neither symbolic destination nor partner LU name
constexpr int RC_CPIC_NO_TPNAME = -219;
constexpr int RC_CPIC_LIB_NOT_FOUND = -220;
constexpr int RC_CPIC_LIB_NOT_LOADED = -221;
constexpr int RC_CPIC_ENTRY_MISSING = -222;
constexpr int RC_CPIC_NOT_STARTED = -227;
