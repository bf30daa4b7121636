/*
 * Opens and closes the ODBC 3 session that the result checks run on.
 */
#ifndef KIT_RESULTS_SESSION_H
#define KIT_RESULTS_SESSION_H

#include "sales_ledger.h"

/* Ends the process with exit code 2 when it cannot connect. */
void results_session_open(SL_HANDLE *env, SL_HANDLE *dbc);
void results_session_close(SL_HANDLE *env, SL_HANDLE *dbc);

#endif
