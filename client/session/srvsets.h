// The server's option set and the node's policy set, fetched over a
// signed-on session: the OptQry and PSQry exchanges run to their closing
// EndTxn and their data go to the options object and the policy set object,
// which own the parsing. An exchange that a malformed reply cut short is
// still read to its end, so that the next exchange never takes its EndTxn.
#pragma once

#include "session.h"
#include "veqpsqry.h"

// Fetches the option set and applies it to the current options object.
// Returns the result of the last receive (0, 2 when the node has no option
// set, another abort reason, a receive failure) or of the send; 136 when a
// response or an item could not be read (the rest still applies). A reply
// that leaves the exchange's end unknown closes the session.
[[nodiscard]] int optSendQuery(sessObj *session);

// Fetches the policy set for node (NULL or empty: the session's node) while
// the object is stale and builds it; a failure leaves the slot empty. The
// verb layer's codes as they are, or those of polLoadPolicySet.
[[nodiscard]] int polQueryPolicySet(PolicySetObj *obj, sessObj *session, const char *node);
