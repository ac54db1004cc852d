# SQL for the sqlite3 client that writes Quorvel's settings into a registry hive file, as
# the programs store them: REG_DWORD as 4 bytes little-endian, REG_SZ as UTF-16LE with
# its NUL. Sourced by the demo and the benchmarks; the output goes to sqlite3 <hive>.

QUORVEL_SETTINGS_KEY='SOFTWARE\Quennix, Inc.\Quorvel'

quorvel_reg_schema() {
  cat <<'SQL'
CREATE TABLE IF NOT EXISTS reg_key (
  path TEXT PRIMARY KEY COLLATE NOCASE
);
CREATE TABLE IF NOT EXISTS reg_value (
  key  TEXT NOT NULL COLLATE NOCASE REFERENCES reg_key(path),
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (key, name)
);
SQL
}

_quorvel_sql_text() { printf "'%s'" "${1//\'/\'\'}"; }

# A key and every key above it.
quorvel_reg_key() {
  local path=$1 prefix="" part
  local IFS='\'
  for part in $path; do
    prefix=${prefix:+$prefix\\}$part
    echo "INSERT OR IGNORE INTO reg_key (path) VALUES ($(_quorvel_sql_text "$prefix"));"
  done
}

_quorvel_reg_value() {  # key name type hex
  echo "INSERT OR REPLACE INTO reg_value (key, name, type, data) VALUES ($(_quorvel_sql_text "$1"), $(_quorvel_sql_text "$2"), $3, X'$4');"
}

quorvel_reg_dword() {  # key name value
  local v=$(( $3 & 0xFFFFFFFF ))
  _quorvel_reg_value "$1" "$2" 4 "$(printf '%02x%02x%02x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24)))"
}

quorvel_reg_sz() {  # key name text
  local hex
  hex=$(printf '%s' "$3" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')
  _quorvel_reg_value "$1" "$2" 1 "${hex}0000"
}

# The number of linesets.
quorvel_linesets_count_sql() {
  quorvel_reg_key "$QUORVEL_SETTINGS_KEY"
  quorvel_reg_dword "$QUORVEL_SETTINGS_KEY" Count "$1"
}

# One lineset, sub-key "1" to the count:
#   quorvel_lineset_sql <number> <name> <mode> <seconds> <lines "1,2"> <schedule> [Value=number ...]
# with the schedule Daily, Weekly or Periodic, and the schedule's values given as DWORDs
# (DailyHour=7) except PeriodicStartTime, a text such as 20260101T083000.
quorvel_lineset_sql() {
  local key="$QUORVEL_SETTINGS_KEY\\$1" pair schedule
  case $6 in
    Daily) schedule=0 ;; Weekly) schedule=1 ;; Periodic) schedule=2 ;; *) schedule=3 ;;
  esac
  quorvel_reg_key "$key"
  quorvel_reg_sz "$key" Name "$2"
  quorvel_reg_sz "$key" LineMode "$3"
  quorvel_reg_dword "$key" Interval "$4"
  quorvel_reg_sz "$key" Lines "$5"
  quorvel_reg_dword "$key" ScheduleMode "$schedule"
  shift 6
  for pair in "$@"; do
    if [ "${pair%%=*}" = PeriodicStartTime ]; then
      quorvel_reg_sz "$key" PeriodicStartTime "${pair#*=}"
    else
      quorvel_reg_dword "$key" "${pair%%=*}" "${pair#*=}"
    fi
  done
}
