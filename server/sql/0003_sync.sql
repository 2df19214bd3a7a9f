-- Synced rows of the five tables and the push and pull procedures.
--
-- Every accepted change gets the next `seq` and the id of the transaction that wrote it
-- (`txid`). Pull pages go in (txid, seq) order and never past the oldest transaction still
-- running, so a row committed late by a slow writer can never fall behind a cursor that a
-- reader has already moved on: nothing written between two pages is missed.

create sequence app.row_seq;

create table app.rows (
  id uuid primary key,
  tbl text not null check (tbl in ('notebooks', 'tags', 'notes', 'attachments', 'events')),
  workspace_id uuid not null references app.workspaces on delete cascade,
  data jsonb not null,
  deleted boolean not null default false,
  version bigint not null,
  seq bigint not null,
  txid xid8 not null,
  updated_by uuid,
  updated_at timestamptz not null default now()
);
create index rows_pull on app.rows (workspace_id, txid, seq);

-- The row as clients see it: the pushed columns plus the server's bookkeeping.
create function app.row_json(r app.rows) returns jsonb
language sql immutable as $$
  select r.data || jsonb_build_object(
    'id', r.id, 'workspace_id', r.workspace_id, 'deleted', r.deleted,
    'version', r.version, 'seq', r.seq,
    'updated_at', to_char(r.updated_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))
$$;

create function app.push_refusal(p_table text, p_id text, p_code text, p_message text) returns jsonb
language sql immutable as $$
  select jsonb_build_object('table', p_table, 'id', p_id, 'status', p_code, 'code', p_code,
                            'message', p_message)
$$;

-- The shape checks a change must pass; a refusal result, or null for a sound change.
create function app.check_change(p_change jsonb) returns jsonb
language plpgsql immutable as $$
declare
  v_table text := case when jsonb_typeof(p_change) = 'object' then p_change ->> 'table' end;
  v_id text := case when jsonb_typeof(p_change) = 'object' and jsonb_typeof(p_change -> 'id') = 'string'
                    then p_change ->> 'id' end;
  v_row jsonb := case when jsonb_typeof(p_change) = 'object' then p_change -> 'row' end;
  v_base jsonb := case when jsonb_typeof(p_change) = 'object' then p_change -> 'base_version' end;
  uuid_re constant text := '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$';
begin
  if v_table is null or v_table not in ('notebooks', 'tags', 'notes', 'attachments', 'events') then
    return app.push_refusal(v_table, v_id, 'bad_change', 'unknown table');
  end if;
  if v_id is null or v_id !~ uuid_re then
    return app.push_refusal(v_table, v_id, 'invalid', 'id must be a UUID');
  end if;
  if jsonb_typeof(v_row) is distinct from 'object' then
    return app.push_refusal(v_table, v_id, 'bad_change', 'row must be an object');
  end if;
  if v_row ? 'id' and lower(v_row ->> 'id') is distinct from lower(v_id) then
    return app.push_refusal(v_table, v_id, 'invalid', 'row id differs from the change id');
  end if;
  if jsonb_typeof(v_row -> 'workspace_id') is distinct from 'string' or (v_row ->> 'workspace_id') !~ uuid_re then
    return app.push_refusal(v_table, v_id, 'invalid', 'workspace_id must be a UUID');
  end if;
  if v_base is not null and jsonb_typeof(v_base) <> 'null'
     and (jsonb_typeof(v_base) <> 'number' or (v_base::text) !~ '^[0-9]{1,18}$') then
    return app.push_refusal(v_table, v_id, 'invalid', 'base_version must be a whole number or null');
  end if;
  if coalesce(jsonb_typeof(v_row -> 'deleted'), 'null') not in ('boolean', 'null') then
    return app.push_refusal(v_table, v_id, 'invalid', 'deleted must be true or false');
  end if;
  if coalesce(jsonb_typeof(v_row -> 'clocks'), 'null') not in ('object', 'null') then
    return app.push_refusal(v_table, v_id, 'invalid', 'clocks must be an object');
  end if;
  if octet_length(v_row::text) > 5 * 1024 * 1024 then
    return app.push_refusal(v_table, v_id, 'invalid', 'row too large');
  end if;
  return null;
end $$;

-- One change, compare-and-swap on base_version. The caller already holds no lock on the row;
-- SELECT ... FOR UPDATE makes concurrent pushes of one row queue, and the second one then
-- sees the version the first wrote and answers "conflict".
create function app.apply_change(p_uid uuid, p_change jsonb) returns jsonb
language plpgsql as $$
declare
  v_table text := p_change ->> 'table';
  v_id uuid := (p_change ->> 'id')::uuid;
  v_row jsonb := p_change -> 'row';
  v_ws uuid := (v_row ->> 'workspace_id')::uuid;
  v_base bigint := coalesce((nullif(p_change -> 'base_version', 'null'::jsonb))::text::bigint, 0);
  v_deleted boolean := coalesce((v_row ->> 'deleted')::boolean, false);
  v_data jsonb := v_row - 'id' - 'workspace_id' - 'deleted' - 'version' - 'seq' - 'updated_at';
  v_role text;
  v_old app.rows;
  v_new app.rows;
begin
  v_role := app.role_in(v_ws, p_uid);
  if v_role is null or v_role not in ('owner', 'editor') then
    return app.push_refusal(v_table, v_id::text, 'forbidden', 'no write access to this workspace');
  end if;
  loop
    select * into v_old from app.rows where id = v_id for update;
    exit when found;
    insert into app.rows (id, tbl, workspace_id, data, deleted, version, seq, txid, updated_by)
    values (v_id, v_table, v_ws, v_data, v_deleted, 1, nextval('app.row_seq'), pg_current_xact_id(), p_uid)
    on conflict (id) do nothing
    returning * into v_new;
    if found then
      return jsonb_build_object('table', v_table, 'id', v_id, 'status', 'applied',
                                'version', v_new.version, 'seq', v_new.seq);
    end if;
    -- Another push inserted the row meanwhile: read it and compare like any existing row.
  end loop;
  if v_old.tbl <> v_table then
    return app.push_refusal(v_table, v_id::text, 'id_taken', 'this id belongs to another row');
  end if;
  if v_old.workspace_id <> v_ws then
    -- A move between workspaces needs write access to both of them.
    v_role := app.role_in(v_old.workspace_id, p_uid);
    if v_role is null then
      return app.push_refusal(v_table, v_id::text, 'id_taken', 'this id belongs to another row');
    elsif v_role not in ('owner', 'editor') then
      return app.push_refusal(v_table, v_id::text, 'forbidden', 'no write access to the source workspace');
    end if;
  end if;
  if v_old.version <> v_base then
    return jsonb_build_object('table', v_table, 'id', v_id, 'status', 'conflict',
                              'server', app.row_json(v_old));
  end if;
  update app.rows
     set workspace_id = v_ws, data = v_data, deleted = v_deleted, version = v_old.version + 1,
         seq = nextval('app.row_seq'), txid = pg_current_xact_id(), updated_by = p_uid, updated_at = now()
   where id = v_id
  returning * into v_new;
  return jsonb_build_object('table', v_table, 'id', v_id, 'status', 'applied',
                            'version', v_new.version, 'seq', v_new.seq);
end $$;

-- p_changes: [{table, id, base_version, row}] -> {results: [...]} in the order given.
-- Rows are locked in id order, so two batches that share rows cannot deadlock.
create function api.sync_push(p_changes jsonb) returns jsonb
language plpgsql as $$
declare
  v_uid uuid := app.caller();
  v_change record;
  v_result jsonb;
  v_results jsonb[];
begin
  if jsonb_typeof(p_changes) is distinct from 'array' then
    raise exception using errcode = '22023', message = 'invalid: p_changes must be a list';
  end if;
  if jsonb_array_length(p_changes) > 1000 then
    raise exception using errcode = '22023', message = 'invalid: at most 1000 changes per push';
  end if;
  v_results := array_fill(null::jsonb, array[jsonb_array_length(p_changes)]);
  for v_change in
    select value, ordinality from jsonb_array_elements(p_changes) with ordinality
     order by case when jsonb_typeof(value) = 'object' then value ->> 'id' end nulls first, ordinality
  loop
    v_result := coalesce(app.check_change(v_change.value), app.apply_change(v_uid, v_change.value));
    v_results[v_change.ordinality] := v_result;
  end loop;
  return jsonb_build_object('results', to_jsonb(coalesce(v_results, '{}'::jsonb[])));
end $$;

-- p_cursor: null for the start, else the cursor of the previous page; p_limit: 1..1000.
-- -> {rows: [{table, row}], cursor, has_more}, tombstones included, only the caller's
-- workspaces. The cursor is "<txid>.<seq>" of the last row sent; clients keep it opaque.
create function api.sync_pull(p_cursor text default null, p_limit integer default 500) returns jsonb
language plpgsql stable as $$
declare
  v_uid uuid := app.caller();
  v_tx xid8 := '0'::xid8;
  v_seq bigint := 0;
  v_horizon xid8 := pg_snapshot_xmin(pg_current_snapshot());
  v_more boolean;
  v_rows jsonb;
  v_cursor text;
begin
  if p_limit is null or p_limit < 1 or p_limit > 1000 then
    raise exception using errcode = '22023', message = 'invalid: p_limit must be 1 to 1000';
  end if;
  if p_cursor is not null then
    if p_cursor !~ '^[0-9]{1,19}\.[0-9]{1,18}$' then
      raise exception using errcode = '22023', message = 'invalid: unknown cursor';
    end if;
    v_tx := split_part(p_cursor, '.', 1)::xid8;
    v_seq := split_part(p_cursor, '.', 2)::bigint;
  end if;
  with page as (
    select r.id, r.txid, r.seq
      from app.members m
      cross join lateral (
        select x.id, x.txid, x.seq from app.rows x
         where x.workspace_id = m.workspace_id and (x.txid, x.seq) > (v_tx, v_seq)
           and x.txid < v_horizon
         order by x.txid, x.seq
         limit p_limit + 1) r
     where m.user_id = v_uid
     order by r.txid, r.seq
     limit p_limit + 1
  ), numbered as (
    select page.*, row_number() over (order by page.txid, page.seq) as rn from page
  )
  select count(*) > p_limit,
         jsonb_agg(jsonb_build_object('table', x.tbl, 'row', app.row_json(x)) order by n.rn)
           filter (where n.rn <= p_limit),
         (array_agg(n.txid::text || '.' || n.seq::text order by n.rn desc) filter (where n.rn <= p_limit))[1]
    into v_more, v_rows, v_cursor
    from numbered n join app.rows x on x.id = n.id;
  return jsonb_build_object('rows', coalesce(v_rows, '[]'::jsonb), 'cursor', coalesce(v_cursor, p_cursor),
                            'has_more', v_more);
end $$;
