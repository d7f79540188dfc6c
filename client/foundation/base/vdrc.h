// Return codes shared across the client core. A return code is a plain int;
// 0 is success. Modules add their own codes here, grouped as below, so that
// every front end translates them in one place. Negative codes belong to the
// communication methods and never reach a user untranslated.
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
constexpr int RC_BAD_STATE = 114;             // object called in a state that allows no such call
constexpr int RC_FINISHED = 121;              // end of list or data
constexpr int RC_BAD_ATTRIB_DATA = 122;       // attribute data the client does not take
constexpr int RC_BAD_STREAM = 129;            // compressed stream: bad header or corrupt codes
constexpr int RC_STREAM_TOO_WIDE = 130;       // compressed stream wider than the expander takes
constexpr int RC_SYSTEM_ERROR = 131;          // unexpected system error
constexpr int RC_NO_SUCH_DRIVE = 133;         // no such drive: unknown type or no root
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
constexpr int RC_NO_RECONNECT = 500;          // reconnection impossible
constexpr int RC_DUPLICATE_LABEL = 600;       // two drives with the same label
constexpr int RC_CMD_NOT_STARTED = 901;       // a command could not be started

// A rejected sign-on: 50 plus the server's reason.
constexpr int RC_SIGNON_REJECT_BASE = 50;

// Option errors 400 to 420 (options files, command line, server option set).
constexpr int RC_OPT_INVALID = 400;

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
constexpr int RC_IPX_FAILURE = -301;        // Windows Sockets or IPX/SPX failure
constexpr int RC_IPX_REFUSED = -305;        // the IPX server refused the connection
constexpr int RC_IPX_TIMEDOUT = -306;       // the IPX connection attempt timed out
constexpr int RC_IPX_UNREACHABLE = -307;    // the IPX server's network is unreachable
