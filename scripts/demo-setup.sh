# The demo's pieces, shared by scripts/demo (one pass) and bench/soak (the daemon for many
# passes). Sourced; each function fails (non-zero) with a message on stderr.
#   demo_build BUILD          Release build of the service and the fake (after scripts/setup);
#                             sets svc, fake
#   demo_start_fake DIR [STATE]
#                             the fake Google server on loopback, its output in DIR; sets
#                             fake_pid, base_url, code (the caller stops it)
#   demo_post ROUTE JSON      a control call to the fake (POST /_fake/ROUTE)
#   demo_write_ini APP [LINE…]
#                             OVAgGoogle.ini pointing at the fake (plus [Google] LINEs when
#                             made new)
#   demo_create_app APP       the agenda database (two agendas, a few appointments), the
#                             service settings and the authorisation; the fake's calendars
# The two agendas: AG1 "Studio" on calendar $demo_studio, AG2 "Sala B" on $demo_sala.

demo_client_id="555012340987.apps.googleusercontent.com"
demo_client_secret="Qm7TzR2wLpX9vKc4NaHd8YsE"
demo_studio="demostudio00000000000000000@group.calendar.google.com"
demo_sala="demosala0000000000000000000@group.calendar.google.com"

demo_build() {
  local build=$1 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; return 1; }
  cmake --build "$build" -j2 --target OVAgGoogleSvc fake-google >"$build.build.log" 2>&1 \
    || { tail -40 "$build.build.log" >&2; return 1; }
  svc=$build/apps/OVAgGoogleSvc/OVAgGoogleSvc
  fake=$build/tools/fake-google/fake-google
}

demo_start_fake() {
  local dir=$1 state=${2:-} out=$1/fake-google.out
  local args=(--port 0 --client-id "$demo_client_id" --client-secret "$demo_client_secret")
  [ -n "$state" ] && args+=(--state "$state")
  mkdir -p "$dir"
  rm -f "$out"
  "$fake" "${args[@]}" >"$out" 2>"$dir/fake-google.err" &
  fake_pid=$!
  for _ in $(seq 1 100); do grep -q '^base_url=' "$out" 2>/dev/null && break; sleep 0.1; done
  base_url=$(sed -n 's/^base_url=//p' "$out")
  [ -n "$base_url" ] || { echo "the fake Google server did not start" >&2; cat "$dir/fake-google.err" >&2; return 1; }
  code=$(sed -n 's/^code=//p' "$out")
}

demo_post() {
  curl -sf -X POST -H 'Content-Type: application/json' -d "$2" "${base_url}_fake/$1" >/dev/null
}

# The fake server's port changes at every start: its address is written again on each. An
# OVAgGoogle.ini that already points at a fake keeps everything else (settings changed by hand,
# deletions held back or confirmed); the LINEs go into a file made new.
demo_write_ini() {
  local app=$1 line ini=$1/OVAgGoogle.ini
  shift
  if grep -q '^ApiBaseUrl=' "$ini" 2>/dev/null && grep -q '^OAuthBaseUrl=' "$ini"; then
    sed -i -E "s#^(ApiBaseUrl|OAuthBaseUrl)=[^\r]*#\1=$base_url#" "$ini"
    return
  fi
  {
    printf '[Google]\r\nApiBaseUrl=%s\r\nOAuthBaseUrl=%s\r\n' "$base_url" "$base_url"
    for line in "$@"; do printf '%s\r\n' "$line"; done
    printf '\r\n'
  } >"$ini"
  chmod 600 "$ini"
}

demo_create_app() {
  local app=$1
  mkdir -p "$app/database"
  day() { date -d "+$1 day" +%Y-%m-%d; }
  # Google's own events, on the calendars the two agendas are bound to.
  utc() { date -u -d "$(day "$1") $2" +%Y-%m-%dT%H:%M:%SZ; }
  demo_post load "{\"accounts\":[{\"email\":\"user@example.com\",\"calendars\":[
    {\"id\":\"$demo_studio\",\"summary\":\"Studio\",\"events\":[
      {\"summary\":\"Visita dal telefono\",\"start\":{\"dateTime\":\"$(utc 2 '14:00')\"},\"end\":{\"dateTime\":\"$(utc 2 '14:30')\"}},
      {\"summary\":\"Riunione\",\"description\":\"portare i referti\",\"start\":{\"dateTime\":\"$(utc 3 '08:30')\"},\"end\":{\"dateTime\":\"$(utc 3 '09:30')\"}},
      {\"summary\":\"Staff settimanale\",\"recurrence\":[\"RRULE:FREQ=WEEKLY;COUNT=4\"],
       \"start\":{\"dateTime\":\"$(utc 1 '13:00')\",\"timeZone\":\"Europe/Rome\"},\"end\":{\"dateTime\":\"$(utc 1 '13:30')\",\"timeZone\":\"Europe/Rome\"}}]},
    {\"id\":\"$demo_sala\",\"summary\":\"Sala B\",\"events\":[
      {\"summary\":\"Ferie\",\"start\":{\"date\":\"$(day 5)\"},\"end\":{\"date\":\"$(day 6)\"}}]}]}]}" \
    || { echo "the fake Google server refused the demo's calendars" >&2; return 1; }
  isql-fb -q -user SYSDBA -password dbkeyword >/dev/null <<SQL
create database '$app/database/agenda.fdb' default character set UTF8;
create table AG1 (DATA DATE, ORA TIME, APPUNT VARCHAR(40), COLORE INTEGER, TEMPO INTEGER,
  NOTE BLOB SUB_TYPE TEXT, BADGE VARCHAR(20), OP VARCHAR(2), LASTMODIFICATIONTIME TIMESTAMP,
  ENTRYID VARCHAR(100), ID_WEB VARCHAR(50), OR_NOTIFICA VARCHAR(50), COD_NOTIFICA VARCHAR(50),
  FILEGUID VARCHAR(50), PRENOTAZIONE_ONLINE VARCHAR(1), STATO CHAR(1));
create table AG2 (DATA DATE, ORA TIME, APPUNT VARCHAR(40), COLORE INTEGER, TEMPO INTEGER,
  NOTE BLOB SUB_TYPE TEXT, BADGE VARCHAR(20), OP VARCHAR(2), LASTMODIFICATIONTIME TIMESTAMP,
  ENTRYID VARCHAR(100), ID_WEB VARCHAR(50), OR_NOTIFICA VARCHAR(50), COD_NOTIFICA VARCHAR(50),
  FILEGUID VARCHAR(50), PRENOTAZIONE_ONLINE VARCHAR(1), STATO CHAR(1));
create table IMPOSTAZIONI (ID INTEGER, IMPOSTAZIONI BLOB SUB_TYPE TEXT);
commit;
insert into IMPOSTAZIONI values (1, '[Agenda]' || ascii_char(13) || ascii_char(10) ||
  'Studio=AG1' || ascii_char(13) || ascii_char(10) || 'Sala B=AG2' || ascii_char(13) || ascii_char(10) ||
  ascii_char(13) || ascii_char(10) || '[Googleid]' || ascii_char(13) || ascii_char(10) ||
  'Studio=$demo_studio' || ascii_char(13) || ascii_char(10) || 'Sala B=$demo_sala' || ascii_char(13) || ascii_char(10));
insert into AG1 (DATA, ORA, APPUNT, TEMPO, NOTE, OP, COLORE, LASTMODIFICATIONTIME)
  values ('$(day 1)', '09:00', 'Rossi Mario - controllo', 1, 'portare esami', 'AB', 255, current_timestamp);
insert into AG1 (DATA, ORA, APPUNT, TEMPO, LASTMODIFICATIONTIME)
  values ('$(day 2)', '10:30', 'Bianchi Anna', 0, current_timestamp);
insert into AG2 (DATA, ORA, APPUNT, TEMPO, LASTMODIFICATIONTIME)
  values ('$(day 4)', '16:00', 'Verdi - sala prenotata', 2, current_timestamp);
commit;
SQL
  [ -f "$app/database/agenda.fdb" ] || { echo "the agenda database was not created" >&2; return 1; }
  "$svc" --dir "$app" config add-database "$app/database/agenda.fdb" >/dev/null
  "$svc" --dir "$app" config set TimerSync 15 >/dev/null
  printf '[%s]\r\nAuthorizationCode=%s\r\n\r\n' "$(hostname)" "$code" >"$app/SyncGoogle.ini"
  chmod 600 "$app/SyncGoogle.ini"
}
