# Writes the table definitions into a C++ source as one string.
file(READ "${INPUT}" SQL)
file(WRITE "${OUTPUT}" "namespace schema {\nextern const char *const kTablesSql;\nconst char *const kTablesSql = R\"schema_sql(${SQL})schema_sql\";\n}\n")
