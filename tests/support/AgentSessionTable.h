#pragma once

// The agent's session table as the agent creates it: the one definition that
// tests and benchmarks build their databases with, so that a change of the
// agent's layout is made once for all of them.
inline constexpr char kAgentSessionTable[] =
    "CREATE TABLE session(id TEXT, model TEXT, time_created INTEGER, time_updated INTEGER,"
    " tokens_input INTEGER, tokens_output INTEGER, cost REAL, agent TEXT, project_id TEXT);\n";
