# Sourced by scripts/windows.sh: Qt and MariaDB Connector/C for Windows, each built (or unpacked)
# once into the cache folder "$cache" and reused while it is there, and the test run under Wine.
# Each function prints the folder it made ready; progress goes to standard error.

qt_version=6.4.2
# What the Qt is built with; the cache folder's name carries a digest of it, so a change of
# options never reuses a Qt built with others. The ready tarball is built with these.
qt_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_opengl=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_icu=OFF -DFEATURE_tabletevent=OFF -DFEATURE_testlib=ON
)
qt_key="qt-$qt_version-win64-mingw-$(printf '%s\n' "${qt_options[@]}" | sha256sum | cut -c1-12)"

# Unpacks a Qt tarball (qt6-win64/ inside) into the cache; whole or not at all.
unpack_qt() {
    local tarball=$1 target=$cache/$qt_key
    local temp
    temp=$(mktemp -d "$cache/.qt-XXXXXX")
    echo "windows.sh: desempacotando $tarball" >&2
    tar -xJf "$tarball" -C "$temp"
    rm -rf "$target"
    mv "$temp" "$target"
}

windows_qt() {
    local ready=${TARVELO_QT_WIN:-}
    if [[ -n "$ready" ]]; then
        if [[ -f "$ready" ]]; then
            [[ -f "$cache/$qt_key/qt6-win64/lib/cmake/Qt6/qt.toolchain.cmake" ]] || unpack_qt "$ready"
        elif [[ -f "$ready/lib/cmake/Qt6/qt.toolchain.cmake" ]]; then
            echo "$ready"
            return
        elif [[ -f "$ready/qt6-win64/lib/cmake/Qt6/qt.toolchain.cmake" ]]; then
            echo "$ready/qt6-win64"
            return
        else
            echo "windows.sh: TARVELO_QT_WIN=$ready não é um Qt para Windows (nem pasta nem tarball)" >&2
            return 1
        fi
    fi
    local qt=$cache/$qt_key/qt6-win64
    if [[ ! -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ]]; then
        local tarball
        for tarball in "$root/../shared/toolchains/qt-$qt_version-win64-mingw.tar.xz" \
            "/work/shared/toolchains/qt-$qt_version-win64-mingw.tar.xz"; do
            if [[ -f "$tarball" ]]; then
                unpack_qt "$tarball"
                break
            fi
        done
    fi
    [[ -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ]] || build_qt "$qt"
    echo "$qt"
}

# A deb-src line for the machine's own suites, so that apt-get source finds the sources of the
# very versions installed.
enable_sources() {
    if apt-get source --print-uris qt6-base >/dev/null 2>&1; then
        return
    fi
    if [[ $(id -u) -ne 0 ]]; then
        echo "windows.sh: faltam as linhas deb-src do APT; rode como root" >&2
        return 1
    fi
    local list=/etc/apt/sources.list.d/tarvelo-src.sources
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        sed -n '/^Types:/s/.*/Types: deb-src/p; /^Types:/!p' /etc/apt/sources.list.d/debian.sources >"$list"
    else
        grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"${list%.sources}.list"
    fi
    apt-get update -qq >&2
}

# Fetches a source package without its dependencies: the newest version whose files the mirror
# still has.
fetch_source() {
    local package=$1 dir=$2 version
    mkdir -p "$dir"
    enable_sources
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
        if (cd "$dir" && apt-get source --download-only "$package=$version" >/dev/null 2>&1); then
            echo "${version#*:}"
            return
        fi
    done
    echo "windows.sh: não foi possível baixar o fonte de $package" >&2
    return 1
}

# Qt from Debian's qt6-base source, with the one change that a build without OpenGL needs.
build_qt() {
    local prefix=$1 src=$cache/src/qt6-base version work
    echo "windows.sh: compilando o Qt $qt_version para Windows (uma vez; cerca de 40 minutos)" >&2
    version=$(fetch_source qt6-base "$src")
    work=$(mktemp -d "$cache/.qt-build-XXXXXX")
    (cd "$work" && dpkg-source -x "$src"/qt6-base_"${version}".dsc source >/dev/null)
    local qtsrc=$work/source
    # With OpenGL off Qt 6.4.2 still turns dynamicgl on, and the Windows platform plugin then
    # names OpenGL types.
    sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
        "$qtsrc/src/plugins/platforms/windows/qwindowswindow.cpp"
    cmake -S "$qtsrc" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
        -DCMAKE_INSTALL_PREFIX="$work/qt6-win64" "${qt_options[@]}" >&2
    cmake --build "$work/build" -j"$(nproc)" >&2
    cmake --install "$work/build" >&2
    find "$work/qt6-win64" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
    mkdir -p "$(dirname "$prefix")"
    rm -rf "$prefix"
    mv "$work/qt6-win64" "$prefix"
    rm -rf "$work"
}

# Connector/C from Debian's mariadb source (its libmariadb folder only): libmariadb.dll, its
# authentication plugins and its headers.
windows_connector() {
    local src=$cache/src/mariadb version
    local found
    found=$(find "$cache" -maxdepth 2 -path "$cache/connector-c-*-schannel/.complete" 2>/dev/null | sort -V | tail -n 1)
    if [[ -n "$found" ]]; then
        dirname "$found"
        return
    fi
    echo "windows.sh: compilando o MariaDB Connector/C para Windows (uma vez)" >&2
    local started=$SECONDS
    version=$(fetch_source mariadb "$src")
    local upstream=${version%%-*} work
    work=$(mktemp -d "$cache/.connector-XXXXXX")
    tar -xzf "$src/mariadb_${upstream}.orig.tar.gz" -C "$work" --wildcards "mariadb-${upstream}/libmariadb/*"
    local cc=$work/mariadb-${upstream}/libmariadb
    cmake -S "$cc" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF >/dev/null
    local plugins=(caching_sha2_password client_ed25519 sha256_password dialog mysql_clear_password)
    cmake --build "$work/build" -j"$(nproc)" --target libmariadb "${plugins[@]}" >/dev/null
    local out=$work/out
    mkdir -p "$out/bin" "$out/include/mariadb"
    cp "$work/build/libmariadb/libmariadb.dll" "$out/bin/"
    for plugin in "${plugins[@]}"; do
        cp "$work/build/$plugin.dll" "$out/bin/"
    done
    x86_64-w64-mingw32-strip --strip-unneeded "$out"/bin/*.dll
    (cd "$cc/include" && find . -name '*.h' -exec cp --parents {} "$out/include/mariadb/" \;)
    cp "$work/build/include/"*.h "$out/include/mariadb/"
    local cc_version
    cc_version=$(sed -n 's/^#define MARIADB_PACKAGE_VERSION "\(.*\)"/\1/p' "$out/include/mariadb/mariadb_version.h")
    touch "$out/.complete"
    local target=$cache/connector-c-${cc_version:-$upstream}-schannel
    rm -rf "$target"
    mv "$out" "$target"
    rm -rf "$work"
    echo "windows.sh: Connector/C $cc_version compilado em $((SECONDS - started)) s" >&2
    echo "$target"
}

# The Windows tests under Wine, against the throwaway server of TARVELO_TEST_DIR over TCP.
windows_test() {
    local build=$1
    local server=${TARVELO_TEST_DIR:?windows.sh --test: TARVELO_TEST_DIR não definido (suba scripts/testdb.sh com --tcp)}
    local port
    port=$(sed -n 's/^TARVELO_TEST_TCP_PORT=//p' "$server/env" | tr -d "'\"")
    if [[ -z "$port" ]]; then
        echo "windows.sh: o servidor de teste em $server não escuta TCP (use --tcp)" >&2
        return 1
    fi
    # The shared server's settings, over TCP; the Windows program's own default library.
    local dir=$build/testdb
    mkdir -p "$dir"
    (umask 077 && sed -e '/^socket=/d' -e '/^host=/d' -e '/^port=/d' -e '/^library=/d' \
        -e "s/^\[database\]\$/[database]\nhost=127.0.0.1\nport=$port/" "$server/tarvelo.ini" >"$dir/tarvelo.ini")
    # A server of its own with TLS and a private CA, for the TLS test; it comes up while Wine does.
    local tls=$build/tlsdb
    scripts/testdb.sh start "$tls" --tls >"$build/tlsdb.log" 2>&1 &
    local tls_pid=$!
    scripts/lib/wine.sh --start
    local status=0
    if ! wait "$tls_pid"; then
        cat "$build/tlsdb.log" >&2
        echo "windows.sh: o servidor TLS de teste não subiu" >&2
        status=1
    else
        TARVELO_TEST_DIR="$dir" TARVELO_CONFIG="$dir/tarvelo.ini" TARVELO_TLS_TEST_DIR="$tls" \
            ctest --test-dir "$build" -L windows --output-on-failure -j"$(nproc)" --timeout 300 --no-tests=error ||
            status=$?
    fi
    scripts/testdb.sh stop "$tls" >/dev/null 2>&1 || true
    scripts/lib/wine.sh --stop
    return "$status"
}
