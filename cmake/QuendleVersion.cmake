# The version is 1.0.BUILD.REVISION, numbered as "1.0.*" is numbered by the .NET tools:
# BUILD counts the days since 2000-01-01, REVISION the seconds since midnight (UTC) halved.
# string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set, which makes builds reproducible.
string(TIMESTAMP _quendleNow "%s" UTC)
math(EXPR QUENDLE_VERSION_BUILD "${_quendleNow} / 86400 - 10957")
math(EXPR QUENDLE_VERSION_REVISION "(${_quendleNow} % 86400) / 2")
set(QUENDLE_VERSION "1.0.${QUENDLE_VERSION_BUILD}.${QUENDLE_VERSION_REVISION}")
unset(_quendleNow)
