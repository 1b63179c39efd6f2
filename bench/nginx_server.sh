# Sourced by a benchmark that compares the agent with nginx. start_nginx FOLDER PORT CERT KEY
# BODY starts one nginx worker in the foreground of a background job (its pid in $nginx_pid)
# that serves BODY as text over HTTPS on 127.0.0.1:PORT with the agent's DER certificate and
# key, under FOLDER as its prefix, and returns once it listens; the system's nginx service is
# not touched. nginx runs on the CPUs the calling shell may use.
# shellcheck shell=bash
# shellcheck source=bench/servers.sh
. "$(dirname "${BASH_SOURCE[0]}")/servers.sh"
start_nginx() {
  local folder=$1 port=$2 cert=$3 key=$4 body=$5 user_line=
  mkdir -p "$folder"
  openssl x509 -inform DER -in "$cert" -out "$folder/cert.pem"
  openssl pkey -inform DER -in "$key" -out "$folder/key.pem"
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat >"$folder/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
master_process on;
pid $folder/nginx.pid;
error_log $folder/error.log;
events { worker_connections 256; }
http {
  access_log off;
  # A benchmark's client keeps its connection for the whole run, as a page does.
  keepalive_requests 100000000;
  keepalive_timeout 600s;
  client_body_temp_path $folder/body;
  proxy_temp_path $folder/proxy;
  fastcgi_temp_path $folder/fastcgi;
  uwsgi_temp_path $folder/uwsgi;
  scgi_temp_path $folder/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $folder/cert.pem;
    ssl_certificate_key $folder/key.pem;
    location / {
      default_type text/plain;
      add_header Access-Control-Allow-Origin "*";
      return 200 "$body";
    }
  }
}
CONF
  nginx -p "$folder" -c "$folder/nginx.conf" -e "$folder/error.log" &
  nginx_pid=$!
  wait_port "$port"
}
