#!/bin/sh
# vemo-admin for the packaged service: works on the service's install folder and keeps
# every file it writes owned by the service's user.
set -e

program=/usr/lib/vemo-ftp-server/vemo-admin
service_user=vemoftp
# The same registry as the service's (see vemo-ftp-server.service).
XDG_CONFIG_HOME=/var/lib/vemoftp/config
export XDG_CONFIG_HOME

if [ "$(id -u)" -eq 0 ]; then
	exec runuser -u "$service_user" -- "$program" "$@"
fi
if [ "$(id -un)" = "$service_user" ]; then
	exec "$program" "$@"
fi
case "${1:-}" in
--help | -h | --version) exec "$program" "$@" ;;
esac
echo "vemo-admin: run it as root (sudo vemo-admin ...): the server's files belong to the" \
	"$service_user user" >&2
exit 1
